#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

// The velocity at the instrument boundary: the integer nearest to clamp(v, 0, 1) × 127, halves
// away from zero, a non-finite v counting as 0. 0 means no note: the note-on is a release.
inline std::uint8_t map_velocity(float velocity) noexcept {
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    return saturate_round<std::uint8_t>(v * 127.0f);
}

// Operations accept any key byte and play it as at most 127.
constexpr std::uint8_t clamp_key(std::uint8_t key) noexcept { return key > 127 ? std::uint8_t{127} : key; }

}  // namespace velmora::synth
