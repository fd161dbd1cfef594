#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmora/resample/resample_error.hpp"
#include "velmora/resample/sample_view.hpp"

namespace velmora::resample::finite {

// A converted buffer: the layout is the source's; `planar` is false unless the rates were equal
// (then the samples are a copy in the source's own order).
struct ResampledAudio {
    std::vector<float> samples;
    bool planar = false;
    std::uint32_t sample_rate = 0;
};

// The frame count of a whole-buffer conversion: frames × to / from rounded half up, or nothing
// when it does not fit in 64 bits. `from_rate` must not be 0.
std::optional<std::uint64_t> output_frames(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate);

// Converts a whole mono or stereo buffer to `target_rate` in one call of the resampler, over the
// samples and trailing zeros that flush the filter. What `AudioBuffer::conform` uses for a rate
// change. Runs on the calling thread (plus one helper thread for the second channel of a long
// buffer).
std::expected<ResampledAudio, ResampleError> resample(const SampleView& source, std::uint32_t target_rate);

}  // namespace velmora::resample::finite
