#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/cancel_flag.hpp"

namespace velmora::demix {

// Cancellation is polled once per this many samples of a per-sample loop.
inline constexpr std::size_t cancel_poll_samples = 16'384;

// The input of one segment: the left block followed by the right block, L frames each, so that
// it is the model's planar [1, 2, L] input as it stands.
class SegmentBuffer {
public:
    explicit SegmentBuffer(std::size_t segment_frames) : frames_(segment_frames), planar_(2 * segment_frames) {}

    // Frames F .. F + L of the input, zero past its end. False when cancelled.
    bool fill(std::span<const float> samples, bool planar, std::uint64_t input_frames, std::uint64_t first,
              const CancelFlag* cancel);

    std::span<const float> planar() const { return planar_; }

private:
    std::size_t frames_;
    std::vector<float> planar_;
};

// The overlap-add state of one run: per stem L stereo pairs, the window weights added at each
// position, and the trapezoid window.
class OverlapAdd {
public:
    OverlapAdd(std::size_t stems, std::size_t segment_frames, std::size_t hop_frames);

    std::size_t stems() const { return accumulators_.size(); }

    // Adds the first `frames` samples of the first `stems` stems of `output` (stem s, channel c,
    // time t at (2s + c) × output_frames + t), windowed. False when cancelled.
    bool accumulate(std::span<const float> output, std::size_t output_frames, std::size_t stems, std::size_t frames,
                    const CancelFlag* cancel);

    // Moves everything one hop earlier and clears the tail.
    void advance();

    // The blended stereo pair of stem s at i: the sums divided by max(weight, 1e-8).
    float weight(std::size_t i) const { return weights_[i]; }
    const float* pairs(std::size_t stem) const { return accumulators_[stem].data(); }
    std::span<const float> window() const { return window_; }

private:
    std::size_t frames_;
    std::size_t hop_;
    std::vector<std::vector<float>> accumulators_;  // interleaved left, right
    std::vector<float> weights_;
    std::vector<float> window_;
};

}  // namespace velmora::demix
