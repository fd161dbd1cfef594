#include "velmora/pcm/interleave.hpp"

namespace velmora::pcm {

void interleave_planar(std::span<const float> planar, std::uint64_t channels, std::uint64_t frames,
                       std::span<float> out) {
    // Channel by channel keeps the reads sequential; the writes stride by `channels`.
    for (std::uint64_t c = 0; c < channels; ++c) {
        const float* block = planar.data() + c * frames;
        float* dst = out.data() + c;
        for (std::uint64_t i = 0; i < frames; ++i) dst[i * channels] = block[i];
    }
}

}  // namespace velmora::pcm
