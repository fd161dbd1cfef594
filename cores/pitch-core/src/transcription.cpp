/*
 * Gives the pitch code its own name for the shared mono conversion and passes arguments and errors
 * through unchanged.
 */
#include "velmora/pitch/transcription.hpp"

#include "velmora/onnx/transcription_audio.hpp"

namespace velmora::pitch::transcription {

std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate) {
    return velmora::transcription::mono_at(audio, rate);
}

}  // namespace velmora::pitch::transcription
