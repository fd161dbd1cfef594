/*
 * Mixes audio down to one channel and resamples it with the sinc converter, mixing first so that
 * the converter has only one channel left to work on.
 */
#include "velmora/onnx/transcription_audio.hpp"

#include <utility>

#include "velmora/resample/rate_converter.hpp"

namespace velmora::transcription {

std::expected<pcm::AudioBuffer, pcm::PcmError> resample_buffer(pcm::AudioBuffer&& buffer, std::uint32_t rate) {
    return resample::sinc_rate_converter()(std::move(buffer), rate);
}

pcm::RateConverter rate_converter() { return resample::sinc_rate_converter(); }

std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate) {
    pcm::AudioBuffer mono = audio.layout.kind() == pcm::ChannelLayout::Kind::Mono ? audio : audio.to_mono();
    // An equal rate returns here, so the converter never runs on audio that needs no change.
    if (mono.sample_rate == rate) return mono;
    return resample_buffer(std::move(mono), rate);
}

}  // namespace velmora::transcription
