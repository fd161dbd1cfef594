#include "velmora/onnx/transcription_audio.hpp"

#include <utility>

#include "velmora/resample/finite.hpp"

namespace velmora::transcription {
namespace {

pcm::PcmError as_pcm_error(const resample::ResampleError& error) {
    switch (error.code) {
        case resample::ResampleErrorCode::UnsupportedSampleRate:
            return pcm::PcmError::unsupported_sample_rate(error.rate);
        case resample::ResampleErrorCode::UnsupportedChannelLayout:
            return pcm::PcmError::unsupported_channel_layout(error.detail);
        case resample::ResampleErrorCode::ResampleFailed:
            return pcm::PcmError::resample_failed(error.detail);
        case resample::ResampleErrorCode::AllocationFailed:
            return pcm::PcmError::allocation_failed(error.label, error.bytes);
    }
    return pcm::PcmError::resample_failed(error.detail);
}

}  // namespace

std::expected<pcm::AudioBuffer, pcm::PcmError> resample_buffer(pcm::AudioBuffer&& buffer, std::uint32_t rate) {
    const resample::SampleView view{buffer.samples, buffer.channels(), buffer.planar, buffer.sample_rate};
    auto converted = resample::finite::resample(view, rate);
    if (!converted) return std::unexpected(as_pcm_error(converted.error()));
    pcm::AudioBuffer out;
    out.layout = buffer.layout;
    out.samples = std::move(converted->samples);
    out.sample_rate = converted->sample_rate;
    out.planar = converted->planar;
    return out;
}

pcm::RateConverter rate_converter() {
    return [](pcm::AudioBuffer&& buffer, std::uint32_t rate) { return resample_buffer(std::move(buffer), rate); };
}

std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate) {
    pcm::AudioBuffer mono = audio.layout.kind() == pcm::ChannelLayout::Kind::Mono ? audio : audio.to_mono();
    if (mono.sample_rate == rate) return mono;
    return resample_buffer(std::move(mono), rate);
}

}  // namespace velmora::transcription
