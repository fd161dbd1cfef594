/*
 * Feeds a recording to the model in fixed-size segments and blends the overlapping results back
 * into continuous stems. For one segment the caller fills a SegmentBuffer, runs the model, passes
 * the output to accumulate and reads the finished sums and weights. It then calls advance if
 * another segment follows. Positions are relative to the start of the current segment, so advance
 * must come after the finished frames have been read, because it overwrites them.
 */
#include "overlap_add.hpp"

#include <algorithm>

namespace velmora::demix {

namespace {

// True at i = 0 too, so even a short loop checks the flag once. A null flag means the job can't be
// cancelled.
bool poll(const CancelFlag* cancel, std::size_t i) {
    return cancel != nullptr && i % cancel_poll_samples == 0 && cancel->is_cancelled();
}

}  // namespace

bool SegmentBuffer::fill(std::span<const float> samples, bool planar, std::uint64_t input_frames,
                         std::uint64_t first, const CancelFlag* cancel) {
    float* left = planar_.data();
    float* right = planar_.data() + frames_;
    for (std::size_t i = 0; i < frames_; ++i) {
        if (poll(cancel, i)) return false;
        const std::uint64_t frame = first + i;
        if (frame < input_frames) {
            // Frame 5 of a 100-frame input is at samples 5 and 105 when planar, at 10 and 11 when
            // interleaved.
            left[i] = planar ? samples[frame] : samples[2 * frame];
            right[i] = planar ? samples[input_frames + frame] : samples[2 * frame + 1];
        } else {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
    }
    return true;
}

OverlapAdd::OverlapAdd(std::size_t stems, std::size_t segment_frames, std::size_t hop_frames)
    : frames_(segment_frames),
      hop_(hop_frames),
      accumulators_(stems, std::vector<float>(2 * segment_frames, 0.0f)),
      weights_(segment_frames, 0.0f),
      window_(segment_frames, 1.0f) {
    const std::size_t ramp = segment_frames / 4;
    // Each ramp rises from 0 to 1 over n values, so with a hop of L − n the falling ramp of one
    // segment and the rising ramp of the next add up to 1.
    if (segment_frames > 7) {
        // The ramp has at least two values here, so the divisor isn't 0: L = 8 gives the window 0,
        // 1, 1, 1, 1, 1, 1, 0.
        for (std::size_t j = 0; j < ramp; ++j) {
            const float v = static_cast<float>(j) / static_cast<float>(ramp - 1);
            window_[j] = v;
            window_[segment_frames - 1 - j] = v;
        }
    }
}

bool OverlapAdd::accumulate(std::span<const float> output, std::size_t output_frames, std::size_t stems,
                            std::size_t frames, const CancelFlag* cancel) {
    for (std::size_t i = 0; i < frames; ++i) {
        if (poll(cancel, i)) return false;
        // Added once per segment, since the stems share one set of weights. A cancelled call
        // leaves weights and sums out of step, so the state can't be used further.
        weights_[i] += window_[i];
    }
    for (std::size_t s = 0; s < stems; ++s) {
        const float* left = output.data() + (2 * s) * output_frames;
        const float* right = output.data() + (2 * s + 1) * output_frames;
        float* pairs = accumulators_[s].data();
        for (std::size_t i = 0; i < frames; ++i) {
            if (poll(cancel, i)) return false;
            pairs[2 * i] += left[i] * window_[i];
            pairs[2 * i + 1] += right[i] * window_[i];
        }
    }
    return true;
}

void OverlapAdd::advance() {
    const std::size_t kept = frames_ - hop_;
    for (auto& pairs : accumulators_) {
        // Copying forward is valid on overlapping ranges because the target starts first. With L =
        // 8 and a hop of 6, pairs 6 and 7 move to 0 and 1, and pairs 2 to 7 become 0.
        std::copy(pairs.begin() + static_cast<std::ptrdiff_t>(2 * hop_), pairs.end(), pairs.begin());
        std::fill(pairs.begin() + static_cast<std::ptrdiff_t>(2 * kept), pairs.end(), 0.0f);
    }
    std::copy(weights_.begin() + static_cast<std::ptrdiff_t>(hop_), weights_.end(), weights_.begin());
    std::fill(weights_.begin() + static_cast<std::ptrdiff_t>(kept), weights_.end(), 0.0f);
}

}  // namespace velmora::demix
