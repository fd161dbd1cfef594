/*
 * Turns per-channel sample blocks into interleaved frames. Stereo goes through a vectorized path,
 * and other channel counts use a plain strided copy.
 */
#include "velmora/pcm/interleave.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::pcm {

void interleave_planar(std::span<const float> planar, std::uint64_t channels, std::uint64_t frames,
                       std::span<float> out) {
    if (channels == 2) {
        const auto n = static_cast<std::size_t>(frames);
        // Channel 0 fills the first n samples and channel 1 the next n, so `planar` must hold at
        // least 2 × n.
        return interleave_stereo(planar.first(n), planar.subspan(n, n), out);
    }
    // Channel by channel keeps the reads sequential; the writes stride by `channels`.
    for (std::uint64_t c = 0; c < channels; ++c) {
        const float* block = planar.data() + c * frames;
        float* dst = out.data() + c;
        for (std::uint64_t i = 0; i < frames; ++i) dst[i * channels] = block[i];
    }
}

void interleave_stereo(std::span<const float> left, std::span<const float> right, std::span<float> out) {
    // Four frames at a time through two shuffles: the interleave of every long render's output.
    typedef float f32x4 __attribute__((vector_size(16)));
    const std::size_t n = std::min(left.size(), right.size());
    const float* l = left.data();
    const float* r = right.data();
    float* o = out.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f32x4 a;
        f32x4 b;
        // memcpy loads and stores carry no alignment requirement, so the spans may start at any
        // float.
        std::memcpy(&a, l + i, sizeof a);
        std::memcpy(&b, r + i, sizeof b);
        // Indices 0 to 3 pick from `a` and 4 to 7 from `b`: low is l0 r0 l1 r1, high is l2 r2 l3
        // r3.
        const f32x4 low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const f32x4 high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        std::memcpy(o + 2 * i, &low, sizeof low);
        std::memcpy(o + 2 * i + 4, &high, sizeof high);
    }
    // Takes the up to three frames left over; of 10 frames, the vector loop handles 0 to 7 and
    // this one 8 and 9.
    for (; i < n; ++i) {
        o[2 * i] = l[i];
        o[2 * i + 1] = r[i];
    }
}

}  // namespace velmora::pcm
