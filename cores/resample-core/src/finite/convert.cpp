/*
 * Converts a whole clip with a single call of the sinc resampler. The input is split into
 * channels, padded with zeros so that the filter's tail comes out, processed as one chunk and cut
 * to the rounded output length. Equal rates bypass the filter and keep the source's layout, while
 * filtered output is interleaved.
 */
#include <algorithm>
#include <string>

#include "alloc.hpp"
#include "velmora/resample/finite.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample::finite {

namespace {

// Zero frames after the input: the step of one output frame plus the filter's reach and margin.
constexpr std::uint64_t flush_margin = 258;

}  // namespace

// Rounds frames × to_rate / from_rate to the nearest frame by adding half the divisor first. For
// 1000 frames from 44100 to 48000 that is (48000000 + 22050) / 44100 = 1088. from_rate must not be
// zero. The product is formed in 128 bits, and nullopt means the quotient does not fit in 64.
std::optional<std::uint64_t> output_frames(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) {
    const uint128 o = (static_cast<uint128>(frames) * to_rate + from_rate / 2) / from_rate;
    if (o > UINT64_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(o);
}

std::expected<ResampledAudio, ResampleError> resample(const SampleView& source, std::uint32_t target_rate) {
    const std::uint32_t d = source.sample_rate;
    const std::uint32_t e = target_rate;
    if (d == 0 || e == 0) {
        return std::unexpected(ResampleError::unsupported_sample_rate(0));
    }
    // Tested before the channel count, so equal rates also accept layouts that the filter path
    // rejects.
    if (d == e) {
        ResampledAudio copy;
        // With the room reserved here, the assign below does not need to allocate.
        if (!detail::try_reserve(copy.samples, source.samples.size())) {
            return std::unexpected(ResampleError::allocation_failed(
                "resampled samples", static_cast<uint128>(source.samples.size()) * sizeof(float)));
        }
        copy.samples.assign(source.samples.begin(), source.samples.end());
        copy.planar = source.planar;
        copy.sample_rate = e;
        return copy;
    }
    if (source.channels != 1 && source.channels != 2) {
        return std::unexpected(ResampleError::unsupported_channel_layout(
            "the sinc resampler supports only mono and stereo, not " + std::to_string(source.channels) + " channels"));
    }
    const std::size_t channels = static_cast<std::size_t>(source.channels);
    const std::uint64_t frames = source.frames();
    const std::optional<std::uint64_t> o = output_frames(frames, d, e);
    if (!o) {
        return std::unexpected(ResampleError::resample_failed("output frame count overflow"));
    }
    ResampledAudio result;
    result.sample_rate = e;
    result.planar = false;
    // An empty source, or one so short that its length rounds to zero, still reports the target
    // rate.
    if (*o == 0) {
        return result;
    }

    // For 1000 frames from 48000 to 44100 this is 1000 + 2 + 258 = 1260 input frames.
    const std::uint64_t chunk = frames + (d + e - 1) / e + flush_margin;   // no overflow: frames < 2^62
    auto resampler = SincResampler::create(d, e, static_cast<std::size_t>(chunk), channels);
    if (!resampler) {
        return std::unexpected(ResampleError::resample_failed(resampler.error()));
    }

    // Each channel's samples followed by zeros.
    std::vector<float> inputs[2];
    for (std::size_t c = 0; c < channels; ++c) {
        if (!detail::try_assign_large(inputs[c], chunk)) {
            return std::unexpected(
                ResampleError::allocation_failed("resampler input channel", static_cast<uint128>(chunk) * sizeof(float)));
        }
    }
    const float* samples = source.samples.data();
    // Planar data holds each channel as one run of frames samples; mono looks the same in either
    // layout.
    if (source.planar || channels == 1) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::copy(samples + c * frames, samples + (c + 1) * frames, inputs[c].begin());
        }
    } else {
        float* left = inputs[0].data();
        float* right = inputs[1].data();
        for (std::uint64_t i = 0; i < frames; ++i) {
            left[i] = samples[2 * i];
            right[i] = samples[2 * i + 1];
        }
    }

    // The resampler writes the interleaved frames straight into the result.
    const std::uint64_t produced_max = resampler->output_frames_next();
    const uint128 total = static_cast<uint128>(produced_max) * channels;
    if (!detail::try_assign_large(result.samples, static_cast<std::uint64_t>(total))) {
        return std::unexpected(ResampleError::allocation_failed("resampled samples", total * sizeof(float)));
    }
    const float* in_ptrs[2] = {inputs[0].data(), channels > 1 ? inputs[1].data() : nullptr};
    // Both channels write into one buffer, the right one starting a sample later. With channels as
    // the stride, stereo lands as left, right, left, right.
    float* out_ptrs[2] = {result.samples.data(), channels > 1 ? result.samples.data() + 1 : nullptr};
    auto produced = resampler->process(std::span<const float* const>(in_ptrs, channels),
                                       std::span<float* const>(out_ptrs, channels),
                                       static_cast<std::size_t>(produced_max), channels);
    if (!produced) {
        return std::unexpected(ResampleError::resample_failed(produced.error()));
    }
    if (*produced < *o) {
        return std::unexpected(ResampleError::resample_failed("resampler did not flush the complete output duration"));
    }
    // Cuts the surplus made from the padding; the size is in samples, hence the factor of
    // channels.
    result.samples.resize(static_cast<std::size_t>(*o * channels));
    return result;
}

}  // namespace velmora::resample::finite
