/*
 * Checks a source for playback and folds single frames down to a stereo pair. validate_source has
 * to pass first, since its callers go on to divide by the sample rate.
 */
#include "velmora/resample/prepared.hpp"

namespace velmora::resample::prepared {

std::expected<void, ResampleError> validate_source(const SampleView& source) {
    if (source.sample_rate == 0) {
        return std::unexpected(ResampleError::unsupported_sample_rate(0));
    }
    if (source.channels == 0) {
        return std::unexpected(ResampleError::unsupported_channel_layout("playback needs at least one source channel"));
    }
    return {};
}

// i must be below source.frames(); it is not checked here.
std::pair<float, float> source_frame(const SampleView& source, std::uint64_t i) {
    const std::uint64_t n = source.channels;
    const std::uint64_t frames = source.frames();
    auto at = [&](std::uint64_t c) {
        return source.planar ? source.samples[c * frames + i] : source.samples[i * n + c];
    };
    if (n == 1) {
        const float v = at(0);
        return {v, v};
    }
    if (n == 2) {
        return {at(0), at(1)};
    }
    float left = 0.0f;
    float right = 0.0f;
    // Even channels are averaged into the left side and odd ones into the right. With 5 channels,
    // left is (c0 + c2 + c4) / 3 and right is (c1 + c3) / 2.
    for (std::uint64_t c = 0; c < n; c += 2) {
        left += at(c);
    }
    for (std::uint64_t c = 1; c < n; c += 2) {
        right += at(c);
    }
    const std::uint64_t evens = (n + 1) / 2;
    const std::uint64_t odds = n / 2;
    return {evens == 0 ? 0.0f : left / static_cast<float>(evens), odds == 0 ? 0.0f : right / static_cast<float>(odds)};
}

}  // namespace velmora::resample::prepared
