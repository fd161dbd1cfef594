#pragma once

#include <cstdint>
#include <expected>

#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pcm/pcm_error.hpp"

namespace velmora::pitch::transcription {

// A mono copy of `audio` at `rate`: downmixed when not mono, resampled when the rate differs.
// The note models prepare their input with it.
std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate);

}  // namespace velmora::pitch::transcription
