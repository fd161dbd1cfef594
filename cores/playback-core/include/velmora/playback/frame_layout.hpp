#pragma once

#include <cstdint>

namespace velmora::playback {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

enum class FrameLayoutKind : std::uint32_t {
    Mono = 0,
    StereoInterleaved = 1,
    StereoPlanar = 2,
    MultiInterleaved = 3,
    MultiPlanar = 4,
};

// How frame i of a sample buffer becomes a stereo pair. For the multichannel kinds each side is
// the mean of its channels: the even-numbered ones left, the odd ones right, summed in channel
// order and scaled afterwards.
struct FrameLayout {
    FrameLayoutKind kind = FrameLayoutKind::Mono;
    float left_gain = 1.0f;
    float right_gain = 1.0f;
    std::uint64_t channels = 1;  // multichannel kinds, at least 3
    std::uint64_t frames = 0;    // also the distance between planar channels

    // A multichannel layout of `n` ≥ 3 channels with its gains.
    static FrameLayout multi(bool planar, std::uint64_t n, std::uint64_t frames);

    // Audio thread; never allocates. The caller guarantees i < frames.
    StereoFrame read_frame(const float* s, std::uint64_t i) const noexcept {
        switch (kind) {
        case FrameLayoutKind::Mono: return {s[i], s[i]};
        case FrameLayoutKind::StereoInterleaved: return {s[2 * i], s[2 * i + 1]};
        case FrameLayoutKind::StereoPlanar: return {s[i], s[i + frames]};
        case FrameLayoutKind::MultiInterleaved: return read_multi(s + i * channels, 1);
        case FrameLayoutKind::MultiPlanar: return read_multi(s + i, frames);
        }
        return {};
    }

private:
    StereoFrame read_multi(const float* first, std::uint64_t stride) const noexcept {
        float l = 0.0f;
        float r = 0.0f;
        for (std::uint64_t k = 0; k < channels; ++k) {
            if ((k & 1) == 0) {
                l += first[k * stride];
            } else {
                r += first[k * stride];
            }
        }
        return {left_gain * l, right_gain * r};
    }
};

}  // namespace velmora::playback
