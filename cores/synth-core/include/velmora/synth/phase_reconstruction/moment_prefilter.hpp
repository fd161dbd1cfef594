#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "velmora/dsp/enclosure.hpp"

// The moment prefilter: a stream of per-panel Bernstein moment rows (eight degree-7 moments of
// the waveform over each of the 32 panels of a sample) filtered by the degree-7 cardinal
// B-spline over the last eight panels. The spline's pieces are degree-7 polynomials on one
// panel, so the convolution is exactly a 64-term dot product with the last eight rows. A point
// path and an enclosure path run side by side on histories that advance together.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;
using PrefilterRow = std::array<double, 8>;
using PrefilterRowEnclosure = std::array<Enclosure, 8>;

// 5040 × the Bernstein coefficients of the spline pieces; row r holds piece 7 − r (row 0
// weights the newest panel).
using PrefilterMatrix = std::array<std::array<std::int64_t, 8>, 8>;

struct PrefilterKernel {
    std::array<double, 64> point_taps{};  // row-major, M / 5040 rounded to nearest
    std::array<std::array<Enclosure, 8>, 8> enclosure_taps{};
    std::uint8_t packed = 0;  // AVX2 path of the enclosure accumulation
};

struct PrefilterHistory {
    std::array<PrefilterRow, 8> rows{};
    std::uint8_t index = 0;
};

struct PrefilterEnclosureHistory {
    std::array<PrefilterRowEnclosure, 8> rows{};
    std::uint8_t index = 0;
};

// One panel as the source program hands it over.
struct PrefilterPanel {
    PrefilterRowEnclosure moments{};
    PrefilterRow points{};
};

using PrefilterBlock = std::array<PrefilterPanel, 32>;
using PrefilterOutputs = std::array<Enclosure, 32>;
using PrefilterValues = std::array<double, 32>;

// The point path's running state: its history and the rows it has taken.
struct PrefilterState {
    PrefilterHistory history{};
    std::uint64_t count = 0;
};

// The enclosure path's running state: its history and the rows its blocks have taken.
struct PrefilterClosingState {
    PrefilterEnclosureHistory history{};
    std::uint64_t count = 0;
};

struct Prefilter {
    // The integer matrix from the truncated-power form of the spline, with its self-checks
    // (no negative entry, point symmetry, columns summing to 5040); a failed check stops.
    static PrefilterMatrix build_matrix() noexcept;
    static PrefilterKernel build_kernel() noexcept;
    // The kernel with the packed flag given instead of detected (tests force each path).
    static PrefilterKernel build_kernel(bool packed) noexcept;

    // The filtered point value of the new row; a non-finite value fails and leaves the history.
    static std::optional<double> apply(PrefilterHistory& history, const PrefilterKernel& kernel,
                                       const PrefilterRow& row) noexcept;
    // The 32 filtered enclosures of a block; on failure the index (0..31) of the first panel
    // whose moments or result are not finite, and the history is left as it was.
    static std::expected<void, std::uint32_t> apply_block(PrefilterEnclosureHistory& history,
                                                          const PrefilterKernel& kernel, const PrefilterBlock& block,
                                                          PrefilterOutputs& out) noexcept;

    // The point path with its row count: counts only a row it stores.
    static std::optional<double> apply(PrefilterState& state, const PrefilterKernel& kernel,
                                       const PrefilterRow& row) noexcept;
    // The enclosure block closing one sample, counted by its 32 rows; a failure counts nothing.
    static std::expected<void, std::uint32_t> finish(PrefilterClosingState& state, const PrefilterKernel& kernel,
                                                     const PrefilterBlock& block, PrefilterOutputs& out) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
