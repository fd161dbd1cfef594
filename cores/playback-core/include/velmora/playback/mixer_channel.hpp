#pragma once

#include <cstdint>

namespace velmora::playback {

// The five inputs of the live mix, in the mixer's order.
enum class MixerChannel : std::uint8_t { Original = 0, Isolated = 1, Backing = 2, Score = 3, Click = 4 };

// The track label a channel's playback track carries.
const char* channel_label(MixerChannel channel);

}  // namespace velmora::playback
