#pragma once

#include <cstdint>
#include <expected>

#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pcm/pcm_error.hpp"

namespace velmora::transcription {

// Converts a whole mono or stereo buffer to `rate` with the windowed-sinc resampler; its
// failures arrive as the matching PcmError.
std::expected<pcm::AudioBuffer, pcm::PcmError> resample_buffer(pcm::AudioBuffer&& buffer, std::uint32_t rate);

// The rate converter for `AudioBuffer::conform` and `AudioBuffer::conformed`.
pcm::RateConverter rate_converter();

// The model input of every runner: a copy of the samples, downmixed when the layout is not
// mono, resampled when the rate differs from `rate`. The source is left untouched.
std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate);

}  // namespace velmora::transcription
