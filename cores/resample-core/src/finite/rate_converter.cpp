/*
 * Adapts finite::resample to the pcm::RateConverter callback. The layout is carried over from the
 * input buffer, but the planar flag comes from the conversion, because filtered output is
 * interleaved even when the input was planar.
 */
#include "velmora/resample/rate_converter.hpp"

#include "velmora/resample/finite.hpp"

namespace velmora::resample {

pcm::RateConverter sinc_rate_converter() {
    return [](pcm::AudioBuffer&& buffer, std::uint32_t target_rate) -> std::expected<pcm::AudioBuffer, pcm::PcmError> {
        const SampleView view{buffer.samples, buffer.channels(), buffer.planar, buffer.sample_rate};
        auto converted = finite::resample(view, target_rate);
        if (!converted) return std::unexpected(std::move(converted.error()));
        pcm::AudioBuffer out;
        out.layout = buffer.layout;
        out.samples = std::move(converted->samples);
        out.sample_rate = converted->sample_rate;
        out.planar = converted->planar;
        return out;
    };
}

}  // namespace velmora::resample
