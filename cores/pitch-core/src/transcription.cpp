#include "velmora/pitch/transcription.hpp"

#include "velmora/resample/finite.hpp"

namespace velmora::pitch::transcription {

std::expected<pcm::AudioBuffer, pcm::PcmError> mono_at(const pcm::AudioBuffer& audio, std::uint32_t rate) {
    pcm::AudioBuffer mono = audio.to_mono();
    if (mono.sample_rate == rate) return mono;
    const resample::SampleView view{mono.samples, 1, false, mono.sample_rate};
    auto converted = resample::finite::resample(view, rate);
    if (!converted) return std::unexpected(std::move(converted.error()));
    mono.samples = std::move(converted->samples);
    mono.sample_rate = rate;
    mono.planar = false;
    return mono;
}

}  // namespace velmora::pitch::transcription
