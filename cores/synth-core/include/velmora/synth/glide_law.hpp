#pragma once

#include <cstdint>

// How a mono voice glides from note to note: the values every glide-law field holds (a program's
// `MonoSettings::glide_law`, a settings update's `GlideSettings::law`, the voice's glide mode).
// Linear rate takes rise and fall in semitones per second, the exponential time constant in
// milliseconds. Absent means no mono voice: the program is polyphonic.
namespace velmora::synth::glide_law {

inline constexpr std::uint32_t off = 0;
inline constexpr std::uint32_t linear_rate = 1;
inline constexpr std::uint32_t exponential_time = 2;
inline constexpr std::uint32_t absent = 3;

}  // namespace velmora::synth::glide_law
