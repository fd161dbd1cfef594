#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/enclosure.hpp"

// The control window of one output sample turned into rigorous polynomials: the cardinal
// trajectory (constant channels and evaluation error radii), the four control channels in the
// sample-interval variable u in [-0.5, 0.5], and their lazily filled binomial product tables.
// Everything lives in fixed records on the caller's stack; nothing allocates.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;

// Row i sits at u = i - 9.5: row 9 at the start of the sample interval, row 10 at its end.
// Channels: phase (cycles), phase offset (radians), amplitude, table position, frequency.
struct PhaseWindow {
    std::uint8_t linear = 0;  // the phase moves by exactly `increment` per sample
    double increment = 0.0;
    std::array<std::array<double, 5>, 20> rows{};
};

namespace window_channel {
inline constexpr std::size_t phase = 0, phase_offset = 1, amplitude = 2, position = 3, frequency = 4;
}

// Row i: the monomial coefficients in u of the Lagrange cardinal polynomial of node i; every
// entry encloses the exact rational.
using BasisRow = std::array<Enclosure, 20>;
const std::array<BasisRow, 20>& midpoint_basis_table() noexcept;

struct CardinalPolynomial {
    // All 20 samples equal to row 0's, which is not NaN (0 and -0 compare equal). A channel
    // above 4 stops the program.
    static bool is_constant_channel(const PhaseWindow& window, std::size_t channel) noexcept;
};

struct CardinalTrajectory {
    const PhaseWindow* window = nullptr;
    // Error radii of a binary64 evaluation of each interpolant over the sample interval; the
    // phase radius covers the phase plus the offset over 2π.
    double phase_radius = 0.0;
    double frequency_radius = 0.0;
    double amplitude_radius = 0.0;
    double position_radius = 0.0;
    std::array<bool, 5> constant{};  // window channel order

    // Nothing when a sample (or a linear window's increment) is not finite or a radius is not
    // finite and non-negative.
    static std::optional<CardinalTrajectory> build(const PhaseWindow& window) noexcept;
};

struct ChannelView {
    std::array<Enclosure, 20> coefficients{};  // c_0..c_19, monomials in u
    std::array<Enclosure, 19> derivative{};    // entry n-1: n·c_n
    std::uint64_t degree = 0;

    // The highest n in 1..19 whose coefficient is not exactly [0, 0]; 0 when there is none.
    static std::uint64_t degree_of(const std::array<Enclosure, 20>& coefficients) noexcept;
};

namespace control_channel {
inline constexpr std::size_t phase = 0, amplitude = 1, frequency = 2, position = 3;
}

struct ControlChannels {
    std::array<Enclosure, 4> errors{};  // phase, amplitude, frequency, position
    std::array<ChannelView, 4> views{};

    // Nothing when a coefficient or an error interval is not finite.
    static std::optional<ControlChannels> read(const CardinalTrajectory& trajectory) noexcept;
};

// A write-once enclosure: a second write stops the program.
struct ProductCell {
    bool is_set = false;
    Enclosure value{};
    void set(Enclosure v) noexcept;
};

// Cell arrays: value cells (20, index n: c_n), derivative cells (19, index n-1: n·c_n) and the
// triangular table (210, index k + n(n+1)/2: C(n, k)·c_n).
using ValueCells = std::array<ProductCell, 20>;
using DerivativeCells = std::array<ProductCell, 19>;
using TriangleCells = std::array<ProductCell, 210>;

namespace binomial {
// C(n, k) for n, k below 20, 0 for k > n.
std::uint64_t coefficient(std::size_t n, std::size_t k) noexcept;
// Fills an unset cell with C(n, k)·c_n: exactly [0, 0] when either factor is zero.
void coefficient_interval(ProductCell& cell, std::span<const Enclosure, 20> coefficients, std::size_t n,
                          std::size_t k) noexcept;
}  // namespace binomial

// One channel's coefficients with a borrowed cell array; cells are filled on first read.
struct ChannelProducts {
    std::span<const Enclosure, 20> coefficients;
    std::span<ProductCell> cells;
    std::uint64_t degree = 0;

    // p(x) over value cells; power must be 0.
    static Enclosure value(ChannelProducts& p, unsigned power, Enclosure x) noexcept;
    // p'(x) over derivative cells; power must be 1.
    static Enclosure derivative(ChannelProducts& p, unsigned power, Enclosure x) noexcept;
    // The k-th Taylor coefficient at x, over the triangular table.
    static Enclosure term(ChannelProducts& p, std::size_t k, Enclosure x) noexcept;
    // All 20 Taylor coefficients at x; `packed` sweeps the table rows with the packed Horner
    // step (AVX2, so only where the processor has it), with the same bits as the term path.
    static std::array<Enclosure, 20> fill(ChannelProducts& p, Enclosure x, bool packed) noexcept;

    // The sub-range (j + [begin, end]) / 32 - 0.5 of panel j in u, or nothing for a panel
    // above 31 or fractions outside 0 <= begin <= end <= 1.
    static std::optional<Enclosure> panel_range(std::uint64_t panel, double begin, double end) noexcept;
    // The amplitude over that sub-range, available only when finite.
    static std::optional<Enclosure> amplitude_over_panel(const ControlChannels& controls, ValueCells& amplitude_cells,
                                                         std::uint64_t panel, double begin, double end) noexcept;
};

// The tables the mixture completion reads: one triangular table per control channel, with the
// derivative coefficients and the amplitude value cells already known written in.
struct ValidatedControls {
    std::array<TriangleCells, 4> tables{};

    static void build(ValidatedControls& out, const ControlChannels& controls, const ValueCells& amplitude_cells) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
