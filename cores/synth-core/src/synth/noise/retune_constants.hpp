#pragma once

namespace velmora::synth::noise::detail {

// Coefficients of the power response 1 + (L - k5)·phi + u·phi^2 and of its factor.
inline constexpr double k1 = 0.16827744039039283;
inline constexpr double k2 = 0.07598850481752528;
inline constexpr double k3 = 0.26062022079755076;
inline constexpr double k4 = 0.8317225596096072;
inline constexpr double k5 = 1.1846317159800255;
inline constexpr double pi = 3.141592653589793;

inline constexpr const char* capacity_text = "noise retuning count exceeds capacity";

}  // namespace velmora::synth::noise::detail
