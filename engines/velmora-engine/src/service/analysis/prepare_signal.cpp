#include <algorithm>
#include <cmath>

#include "infra/errors/core_errors.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/pcm/pcm_error.hpp"
#include "velmora/resample/rate_converter.hpp"

namespace velmora::analysis {
namespace {

constexpr std::uint32_t analysis_rate = 22'050;
// A channel this much louder than the mean means the channels cancel in it.
constexpr float cancellation_ratio = 4.0f;

// The larger |sample| of every `stride`-th value from `first`; a NaN never wins.
float decimated_peak(std::span<const float> values, std::size_t first, std::size_t stride) {
    float peak = 0.0f;
    for (std::size_t i = first; i < values.size(); i += stride) {
        const float v = std::fabs(values[i]);
        if (v > peak) peak = v;
    }
    return peak;
}

// Replaces the mean by the louder channel when the stereo channels cancel in it. The peaks are
// read at every fourth interleaved position.
void guard_phase_cancellation(const pcm::AudioBuffer& stereo, pcm::AudioBuffer& mono) {
    const std::uint64_t frames = stereo.frames();
    const std::span<const float> source(stereo.samples.data(), static_cast<std::size_t>(frames * 2));
    const float left = decimated_peak(source, 0, 4);
    const float right = decimated_peak(source, 1, 4);
    const float mean = decimated_peak(mono.samples, 0, 4);
    if (!(std::max(left, right) > cancellation_ratio * mean)) return;
    const std::size_t channel = right > left ? 1 : 0;
    for (std::size_t i = 0; i < mono.samples.size() && i < frames; ++i) {
        mono.samples[i] = source[2 * i + channel];
    }
}

}  // namespace

std::expected<pcm::AudioBuffer, engine::EngineError> prepare_signal(const pcm::AudioBuffer& audio) {
    pcm::AudioBuffer mono = audio.to_mono();
    if (audio.layout == pcm::ChannelLayout::stereo()) {
        if (audio.planar) {
            pcm::AudioBuffer interleaved = audio;
            guard_phase_cancellation(std::move(interleaved).into_interleaved(), mono);
        } else {
            guard_phase_cancellation(audio, mono);
        }
    }
    auto conformed = std::move(mono).conform(pcm::AudioTarget{pcm::ChannelLayout::mono(), analysis_rate},
                                             resample::sinc_rate_converter());
    if (!conformed) return std::unexpected(engine::error_of(conformed.error()));
    return std::move(*conformed);
}

}  // namespace velmora::analysis
