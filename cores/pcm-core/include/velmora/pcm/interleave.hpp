#pragma once

#include <cstdint>
#include <span>

namespace velmora::pcm {

// Copies `frames` complete frames of `channels` planar blocks (block c starts at c × frames)
// into interleaved order. `out` holds at least frames × channels samples.
void interleave_planar(std::span<const float> planar, std::uint64_t channels, std::uint64_t frames,
                       std::span<float> out);

// Two channels of min(left, right) frames into interleaved frames; `out` holds twice that.
void interleave_stereo(std::span<const float> left, std::span<const float> right, std::span<float> out);

}  // namespace velmora::pcm
