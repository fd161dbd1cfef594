#include "velmora/pitch/transcription.hpp"

#include "velmora/resample/finite.hpp"

namespace velmora::pitch {

namespace transcription {
namespace {

pcm::PcmError to_pcm(const resample::ResampleError& e) {
    switch (e.code) {
    case resample::ResampleErrorCode::UnsupportedSampleRate: return pcm::PcmError::unsupported_sample_rate(e.rate);
    case resample::ResampleErrorCode::UnsupportedChannelLayout:
        return pcm::PcmError::unsupported_channel_layout(e.detail);
    case resample::ResampleErrorCode::AllocationFailed: return pcm::PcmError::allocation_failed(e.label, e.bytes);
    case resample::ResampleErrorCode::ResampleFailed: break;
    }
    return pcm::PcmError::resample_failed(e.detail);
}

}  // namespace

std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate) {
    pcm::AudioBuffer mono = audio.to_mono();
    if (mono.sample_rate == rate) return mono;
    const resample::SampleView view{mono.samples, 1, false, mono.sample_rate};
    auto converted = resample::finite::resample(view, rate);
    if (!converted) return std::unexpected(to_pcm(converted.error()));
    mono.samples = std::move(converted->samples);
    mono.sample_rate = rate;
    mono.planar = false;
    return mono;
}

}  // namespace transcription

}  // namespace velmora::pitch
