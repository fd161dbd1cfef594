#pragma once

#include <array>

#include "velmora/synth/phase_reconstruction/control_channels.hpp"

// The 20 × 20 fit of one channel with the coefficient accumulators held in AVX2 lanes.
namespace velmora::synth::phase_reconstruction::fit_lanes {

// k_n ⊕= x_i ⊗ basis[i][n] for rows i = 0..19 in order, a zero x_i or a zero entry leaving the
// accumulator as it is: the bits of `packed::complex_enclosure` row by row. False, with k left
// unspecified, when some x_i or result bound is not finite; the caller then takes the row path.
bool accumulate_rows_avx2(const std::array<Enclosure, 20>& x, std::array<Enclosure, 20>& k) noexcept;

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
