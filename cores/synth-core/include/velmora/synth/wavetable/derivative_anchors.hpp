#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {
struct PeriodicSeries;
}

// Taylor expansions of the frames' waveforms in the phase: a small table of expansions taken
// once at an anchor phase and shifted to each piece's expansion point by polynomial algebra with
// the remainder carried along, and fresh expansions of one to four frames at once.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;
struct FrameMagnitudes;

// b_0..b_23: Taylor coefficients about the expansion phase; b_24: the remainder coefficient.
using TaylorBatch = std::array<Enclosure, 25>;

struct AnchorSlot {
    const FrameMagnitudes* owner = nullptr;
    double anchor = 0.0;
    TaylorBatch batch{};
};

struct DerivativeAnchorTable {
    std::array<AnchorSlot, 4> slots{};
    std::uint64_t next = 0;

    // All owners and the next index back to zero.
    void clear() noexcept;
    // Into the frame's own slot, else round robin. Refused for a non-finite anchor or batch and
    // for magnitude bounds that are not all finite and non-negative (−0 passes).
    static bool store(DerivativeAnchorTable& table, const FrameMagnitudes& frame, double anchor_lower,
                      double anchor_upper, const TaylorBatch& batch) noexcept;
    // The frame's stored batch re-expanded about every point of [x0, x1].
    static std::optional<TaylorBatch> shift(const DerivativeAnchorTable& table, const FrameMagnitudes& frame, double x0,
                                            double x1) noexcept;
};

struct TaylorBatchEntry {
    std::uint64_t present = 0;
    TaylorBatch batch{};
    friend bool operator==(const TaylorBatchEntry&, const TaylorBatchEntry&) = default;
};

using TaylorBatchSet = std::array<TaylorBatchEntry, 4>;

// Batches of the first n (0..4) frames about the phase interval, one evaluator call for all.
// A missing frame among the first n stops the program.
TaylorBatchSet taylor_batches(const std::array<const dsp::PeriodicSeries*, 4>& frames, std::uint64_t n, double lower,
                              double upper) noexcept;

}  // namespace velmora::synth::phase_reconstruction
