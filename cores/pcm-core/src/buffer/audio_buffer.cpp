/*
 * Converts buffers between channel layouts, storage orders and sample rates. The downmixes read
 * through one small accessor that hides the storage order, and they produce interleaved output.
 * Conforming chains these steps, layout before rate, and leaves resampling to a function the
 * caller supplies, so this code needs no resampler of its own.
 */
#include "velmora/pcm/audio_buffer.hpp"

#include <utility>

#include "velmora/pcm/interleave.hpp"

namespace velmora::pcm {

namespace {

// The sample of channel c at frame i, in either storage order.
struct FrameReader {
    // Borrows the buffer's samples, so it must not outlive them or a resize.
    const float* data;
    std::uint64_t channels;
    std::uint64_t frames;
    bool planar;
    float at(std::uint64_t i, std::uint64_t c) const {
        // With two channels of 3 frames, channel 1 of frame 0 is at 1 × 3 + 0 = 3 when planar and
        // at 0 × 2 + 1 = 1 when interleaved.
        return planar ? data[c * frames + i] : data[i * channels + c];
    }
};

FrameReader reader_of(const AudioBuffer& b) {
    return FrameReader{b.samples.data(), b.channels(), b.frames(), b.planar};
}

}  // namespace

std::uint64_t AudioBuffer::frames() const {
    const std::uint64_t n = channels();
    // Integer division drops an incomplete frame: 7 stereo samples count as 3 frames.
    return n == 0 ? 0 : samples.size() / n;
}

AudioBuffer AudioBuffer::to_mono() const {
    // Tests the kind, not the count: a Multi of one channel takes the loop below and comes out as
    // Mono.
    if (layout.kind() == ChannelLayout::Kind::Mono) return *this;
    AudioBuffer out{ChannelLayout::mono(), {}, sample_rate, false};
    const FrameReader r = reader_of(*this);
    if (r.channels == 0) return out;
    out.samples.resize(r.frames);
    const auto n = static_cast<float>(r.channels);
    for (std::uint64_t i = 0; i < r.frames; ++i) {
        float sum = 0.0f;
        for (std::uint64_t c = 0; c < r.channels; ++c) sum += r.at(i, c);
        out.samples[i] = sum / n;
    }
    return out;
}

AudioBuffer AudioBuffer::to_stereo() const {
    if (layout.kind() == ChannelLayout::Kind::Stereo) return *this;
    AudioBuffer out{ChannelLayout::stereo(), {}, sample_rate, false};
    const FrameReader r = reader_of(*this);
    if (r.channels == 0) return out;
    out.samples.resize(r.frames * 2);
    if (layout.kind() == ChannelLayout::Kind::Mono) {
        for (std::uint64_t i = 0; i < r.frames; ++i) {
            // With a single channel both storage orders coincide, so the samples are read
            // directly.
            out.samples[2 * i] = samples[i];
            out.samples[2 * i + 1] = samples[i];
        }
        return out;
    }
    // Five channels split into three even ones (0, 2, 4) and two odd ones (1, 3). A Multi of one
    // channel has no odd ones, and its right side becomes silence.
    const std::uint64_t even = (r.channels + 1) / 2;
    const std::uint64_t odd = r.channels / 2;
    for (std::uint64_t i = 0; i < r.frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        for (std::uint64_t c = 0; c < r.channels; c += 2) left += r.at(i, c);
        for (std::uint64_t c = 1; c < r.channels; c += 2) right += r.at(i, c);
        out.samples[2 * i] = even == 0 ? 0.0f : left / static_cast<float>(even);
        out.samples[2 * i + 1] = odd == 0 ? 0.0f : right / static_cast<float>(odd);
    }
    return out;
}

AudioBuffer AudioBuffer::into_interleaved() && {
    if (!planar) return std::move(*this);
    // Keeps the original sample count, so samples past the last complete frame turn into zeros at
    // the end.
    AudioBuffer out{layout, std::vector<float>(samples.size(), 0.0f), sample_rate, false};
    const std::uint64_t n = channels();
    if (n != 0) interleave_planar(samples, n, frames(), out.samples);
    return out;
}

std::expected<AudioBuffer, PcmError> AudioBuffer::conform(const AudioTarget& target,
                                                          const RateConverter& convert_rate) && {
    AudioBuffer buffer = std::move(*this);
    // Equal layouts skip the switch, so a Multi target passes when it has the buffer's own channel
    // count.
    if (target.layout && *target.layout != buffer.layout) {
        switch (target.layout->kind()) {
        case ChannelLayout::Kind::Mono: buffer = buffer.to_mono(); break;
        case ChannelLayout::Kind::Stereo: buffer = buffer.to_stereo(); break;
        case ChannelLayout::Kind::Multi:
            return std::unexpected(PcmError::unsupported_channel_layout(only_mono_and_stereo_targets));
        }
    }
    // Runs after the layout step, so a downmixed buffer is resampled with fewer channels.
    if (target.sample_rate && *target.sample_rate != buffer.sample_rate) {
        if (!convert_rate) return std::unexpected(PcmError::resample_failed("no sample-rate converter was given"));
        return convert_rate(std::move(buffer), *target.sample_rate);
    }
    return buffer;
}

std::expected<AudioBuffer, PcmError> AudioBuffer::conformed(const AudioTarget& target,
                                                            const RateConverter& convert_rate) const {
    AudioBuffer copy = *this;
    return std::move(copy).conform(target, convert_rate);
}

}  // namespace velmora::pcm
