#pragma once

#include <array>

namespace velmora::dsp {

// 64 taps, tap 0 first, summing to 1 up to float rounding.
using FractionalDelayKernel = std::array<float, 64>;

namespace fractional_delay {

// The Kaiser-windowed sinc (β = 8.6) that delays by 31 + fraction samples: the sinc is centred at
// 31 + fraction, the window at 31.5. Cold construction step; no allocation. A fraction not
// strictly inside (0, 1), NaN included, stops with "fraction > 0.0 && fraction < 1.0".
FractionalDelayKernel kaiser_sinc_kernel(float fraction);

}  // namespace fractional_delay

}  // namespace velmora::dsp
