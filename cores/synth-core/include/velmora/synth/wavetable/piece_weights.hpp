#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmora/dsp/moment_tree.hpp"

// How much of each degree-7 Bernstein basis integral falls on a piece [b, e] of a panel, the
// share of the accuracy target such a piece may use, the per-panel ledger of admitted crude
// pieces, and the eight-lane operations on moment records. Outward arithmetic with the zero
// shortcuts throughout; nothing allocates.
namespace velmora::synth::phase_reconstruction {

using dsp::BernsteinMoments8;
using dsp::Enclosure;
using Lanes8 = std::array<double, 8>;

// Lane k encloses ∫_b^e B_k(x) dx; (0, 1) gives eight exact 1/8 and b = e eight exact zeros.
BernsteinMoments8 piece_bernstein_weights(double b, double e) noexcept;

// A lower bound of 8·w·A; −inf when it cannot be formed.
double tolerance_share(const double& completion_share, Enclosure w) noexcept;

// The three parts of an accuracy target: the lower bounds of target·(1 − fraction),
// target·fraction and target·fraction / divisor, present only when all three are positive.
struct AccuracyBudget {
    double accuracy_target = 0.0;
    double split_fraction = 0.0;
    std::uint32_t divisor = 0;
    static std::optional<std::array<double, 3>> split(const AccuracyBudget& settings) noexcept;
};

namespace moments8 {
// The radius about the midpoint that covers each lane.
Lanes8 radii(const BernsteinMoments8& m) noexcept;
Lanes8 midpoints(const BernsteinMoments8& m) noexcept;
std::optional<Lanes8> finite_points(const Lanes8& values) noexcept;
// Each lane widened by its radius; radii must be finite and not negative (−0 passes), and the
// outcome finite.
std::optional<BernsteinMoments8> widen(const BernsteinMoments8& m, const Lanes8& radii) noexcept;
Lanes8 scaled_upper(const BernsteinMoments8& m, double d) noexcept;
Lanes8 scaled_upper_exact(const BernsteinMoments8& m, double w) noexcept;
BernsteinMoments8 scale_clamped(const BernsteinMoments8& m, Enclosure s) noexcept;
BernsteinMoments8 add_interval(const BernsteinMoments8& m, Enclosure s) noexcept;
}  // namespace moments8

// The error already admitted per lane for crude pieces of one panel, against its limits.
struct BoundaryLedger {
    Lanes8 spent{};
    double allowance = 0.0;
    double piece_limit = 0.0;
    std::uint32_t admitted = 0;
    std::uint32_t capacity = 0;

    // Admits the contributions' radii when capacity, the piece limit and the allowance allow;
    // the ledger changes only on true.
    static bool admit(BoundaryLedger& ledger, const BernsteinMoments8& contributions) noexcept;
    // Upper end of spent_k + r_k; a lane above 7 stops the program.
    static double spent_after(const BoundaryLedger& ledger, const Lanes8& radii, std::uint32_t lane) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
