#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "velmora/resample/resample_error.hpp"
#include "velmora/resample/sample_view.hpp"

namespace velmora::resample {

// A source ready for playback: two channels of equal length at the output rate.
struct PreparedSource {
    std::vector<float> left;
    std::vector<float> right;
};

namespace prepared {

inline constexpr std::size_t chunk_frames = 4096;   // input frames per resampler call

// The checks every playback source passes: a sample rate and at least one channel.
std::expected<void, ResampleError> validate_source(const SampleView& source);

// Left and right of frame i, folded like `AudioBuffer::to_stereo`: mono doubled, stereo as it is,
// more channels as the means of the even (left) and odd (right) channels. `i` must be a frame.
std::pair<float, float> source_frame(const SampleView& source, std::uint64_t i);

// Whether one all-zero chunk can flush a resampler of this ratio.
bool flush_bounded(double ratio);

// The chunked conversion: fills `left` and `right` (reserved by the caller, empty) with exactly
// `required_frames` frames at `output_rate`, in chunks of 4096 input frames through fixed
// workspaces. The two channels are converted on two threads; the result is the same.
std::expected<void, ResampleError> resample_stereo(const SampleView& source, std::uint32_t output_rate,
                                                   std::uint64_t required_frames, std::vector<float>& left,
                                                   std::vector<float>& right);

}  // namespace prepared

namespace playback {

// Turns a source into left and right at `output_rate` (0 counts as 1): ⌈frames × rate / source
// rate⌉ frames, reserved once at their final size. Runs before playback starts, never on the
// audio thread.
std::expected<PreparedSource, ResampleError> prepare_source(const SampleView& source, std::uint32_t output_rate);

}  // namespace playback

}  // namespace velmora::resample
