#pragma once

#include <bit>
#include <cstdint>

// Settings compare bit patterns: -0 and +0 differ, a NaN equals only its own pattern.
namespace velmora::synth::modular::settings_bits {

inline bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
inline bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace velmora::synth::modular::settings_bits
