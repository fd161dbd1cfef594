#pragma once

#include <array>

#include "velmora/synth/phase_reconstruction/control_channels.hpp"

// The trajectory's channel ranges and the 20 × 20 fit of a channel with their running values held
// in AVX2 lanes, both with the bits of the scalar forms.
namespace velmora::synth::phase_reconstruction::fit_lanes {

// k_n = Σ_i x_i ⊗ basis[i][n] from [0, 0], rows i = 0..19 in order, a zero x_i adding nothing:
// the bits of `packed::complex_enclosure` row by row. False, with k meaningless, when some
// x_i or result bound is not finite or the table has an entry that is zero or not of one sign;
// the caller then takes the row path.
bool accumulate_rows_avx2(const std::array<Enclosure, 20>& x, std::array<Enclosure, 20>& k) noexcept;
// The same sums with both ends of four coefficients in one AVX-512 register, and the same bits.
bool accumulate_rows_avx512(const std::array<Enclosure, 20>& x, std::array<Enclosure, 20>& k) noexcept;

// Up to eight channels at once, in one or two groups of four lanes: for rows j = 0..19,
// b = s_j ⊗ p_j and the running range ⊕ b with the error radius of the binary64 evaluation (the
// trajectory's scalar recurrence), lane i for window channel channels[i]. False, with the output
// meaningless, when a bound is not finite.
struct RangeLanes {
    std::array<Enclosure, 8> range{};
    std::array<double, 8> radius{};
};
bool row_ranges_avx2(const PhaseWindow& w, const std::array<std::size_t, 8>& channels, std::size_t groups,
                     const std::array<Enclosure, 20>& p, const std::array<double, 20>& e, RangeLanes& out) noexcept;
// The same with all eight lanes in one AVX-512 register, and the same bits.
bool row_ranges_avx512(const PhaseWindow& w, const std::array<std::size_t, 8>& channels, const std::array<Enclosure, 20>& p,
                       const std::array<double, 20>& e, RangeLanes& out) noexcept;

// phase_n ⊕ (offset_n ⊘ [two_pi, two_pi]) for n = 0..19, a zero offset coefficient adding
// nothing and a zero phase coefficient giving the quotient: the scalar form's bits wherever they
// are finite (a bound that is not finite stays not finite, though maybe not the same). True when
// every result bound is finite.
bool add_offset_cycles_avx2(const std::array<Enclosure, 20>& phase, const std::array<Enclosure, 20>& offset, double two_pi,
                            std::array<Enclosure, 20>& out) noexcept;

// l_i = [s_i, s_i] ⊖ [s_9, s_9] of one window channel for rows i = 0..19 with the zero shortcuts
// of `interval::sub_unless_zero`, its bits. False, with l meaningless, when a bound is not finite.
bool row_differences_avx2(const PhaseWindow& w, std::size_t channel, std::array<Enclosure, 20>& l) noexcept;

// p'([-1/2, 1/2]) of the four output channels, lane c for views[c] (degree below 20): Horner's
// scheme from the top over the derivative cells n·c_n with the zero shortcuts, the bits of
// `ChannelProducts::derivative`, and each view's derivative coefficients set to its cells ([0, 0]
// above the degree). False, with the output meaningless, when a bound is not finite.
bool slopes_avx2(std::array<ChannelView, 4>& views, std::array<Enclosure, 4>& slope) noexcept;

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
