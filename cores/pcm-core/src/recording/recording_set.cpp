#include "velmora/pcm/recording_set.hpp"

#include "velmora/base/fatal.hpp"
#include "velmora/pcm/waveform_levels.hpp"

namespace velmora::pcm {

AudioClip WaveformOverview::from_audio(AudioBuffer audio) {
    const std::uint64_t channels = audio.channels();
    if (channels == 0) base::fatal("audio has channels");
    const std::uint64_t frames = audio.samples.size() / channels;
    WaveformLevels levels = WaveformLevels::with_buckets(frames, columns, channels);
    levels.accumulate(audio.samples);
    Levels result = std::move(levels).into_levels();
    auto overview = std::make_shared<const std::vector<float>>(std::move(result.peaks));
    return AudioClip(std::make_shared<const AudioBuffer>(std::move(audio)), std::move(overview));
}

std::pair<std::uint32_t, double> AudioClip::duration_seconds() const {
    const std::uint32_t rate = audio_->sample_rate;
    const double frames = static_cast<double>(audio_->frames());
    return {rate, rate == 0 ? 0.0 : frames / static_cast<double>(rate)};
}

const AudioClip* RecordingSet::clip(std::uint8_t kind) const {
    const std::optional<AudioClip>* slot = nullptr;
    switch (kind) {
    case 0: slot = &original; break;
    case 1: slot = &keyboard; break;
    case 2: slot = &backing; break;
    default: return nullptr;
    }
    return *slot ? &**slot : nullptr;
}

const AudioClip* RecordingSet::primary_clip() const {
    if (original) return &*original;
    if (keyboard) return &*keyboard;
    return nullptr;
}

}  // namespace velmora::pcm
