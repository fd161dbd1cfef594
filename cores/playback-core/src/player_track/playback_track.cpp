/*
 * Builds the tracks that the mixer reads and fetches interpolated stereo samples from them.
 * from_shared_source checks a source and reads it in place when the rates match; otherwise prepare
 * converts it, through the caller's function or sinc_preparation. sample_at then picks
 * shared_sample_at or prepared_sample_at by kind. The rest wraps audio buffers as shared sources
 * and translates resampler errors into playback errors.
 */
#include "velmora/playback/playback_track.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::playback {

// The gains average the channels folded into each side: with 5 channels the left gain is 1/3 and
// the right 1/2. The max keeps the right gain finite when n / 2 is 0.
FrameLayout FrameLayout::multi(bool planar, std::uint64_t n, std::uint64_t frames) {
    FrameLayout layout;
    layout.kind = planar ? FrameLayoutKind::MultiPlanar : FrameLayoutKind::MultiInterleaved;
    layout.channels = n;
    layout.frames = frames;
    layout.left_gain = 1.0f / static_cast<float>(n - n / 2);
    layout.right_gain = 1.0f / static_cast<float>(std::max<std::uint64_t>(n / 2, 1));
    return layout;
}

// Integer division drops an incomplete last frame: 7 stereo samples give 3 frames.
FrameLayout frame_layout_for(const pcm::AudioBuffer& audio) {
    const std::uint64_t count = audio.samples.size();
    auto simple = [](FrameLayoutKind kind, std::uint64_t frames) {
        FrameLayout layout;
        layout.kind = kind;
        layout.frames = frames;
        return layout;
    };
    auto stereo = [&](std::uint64_t frames) {
        return simple(audio.planar ? FrameLayoutKind::StereoPlanar : FrameLayoutKind::StereoInterleaved, frames);
    };
    switch (audio.layout.kind()) {
    case pcm::ChannelLayout::Kind::Mono: return simple(FrameLayoutKind::Mono, count);
    case pcm::ChannelLayout::Kind::Stereo: return stereo(count / 2);
    case pcm::ChannelLayout::Kind::Multi: break;
    }
    // A count of one or two channels is read as mono or stereo, so the multi-channel layout is
    // left for three or more, and for zero, which gets no frames.
    const std::uint64_t n = audio.layout.channels();
    const std::uint64_t frames = n == 0 ? 0 : count / n;
    if (n == 1) return simple(FrameLayoutKind::Mono, frames);
    if (n == 2) return stereo(frames);
    return FrameLayout::multi(audio.planar, n, frames);
}

namespace {

// Only the rate and the channel count are checked. A buffer without samples passes and becomes a
// track of length 0.
std::expected<void, PlaybackError> check_playable(const pcm::AudioBuffer& audio) {
    if (audio.sample_rate == 0) return std::unexpected(PlaybackError::unsupported_sample_rate(0));
    if (audio.layout.channels() == 0)
        return std::unexpected(PlaybackError::with_text(PlaybackErrorCode::UnsupportedChannelLayout,
                                                        "playback needs at least one source channel"));
    return {};
}

}  // namespace

std::expected<PlaybackTrack, PlaybackError> PlaybackTrack::from_shared_source(const TrackSource& entry,
                                                                              std::uint32_t output_rate,
                                                                              const PlaybackPreparation& prepare_fn) {
    if (entry.source == nullptr)
        return std::unexpected(PlaybackError::with_text(PlaybackErrorCode::InvalidInput, "a playback track has no source"));
    const pcm::AudioBuffer& audio = entry.source->buffer();
    if (auto ok = check_playable(audio); !ok) return std::unexpected(ok.error());
    // Any difference in rate takes the converting path; this calls the static method, while
    // prepare_fn is the caller's converter and may be empty.
    if (audio.sample_rate != output_rate) return prepare(entry.name, audio, output_rate, prepare_fn);

    PlaybackTrack track;
    track.kind_ = Kind::Shared;
    // samples_ points into the buffer of this source, so the two must be set together. Moving the
    // track leaves the pointer valid, because the buffer belongs to the source.
    track.source_ = entry.source;
    track.samples_ = audio.samples.data();
    track.layout_ = frame_layout_for(audio);
    track.name_ = entry.name;
    return track;
}

std::expected<PlaybackTrack, PlaybackError> PlaybackTrack::prepare(std::optional<std::string> name,
                                                                   const pcm::AudioBuffer& source,
                                                                   std::uint32_t output_rate,
                                                                   const PlaybackPreparation& prepare_fn) {
    // Checked here as well because prepare can be called directly, without from_shared_source.
    if (auto ok = check_playable(source); !ok) return std::unexpected(ok.error());
    auto channels = prepare_fn ? prepare_fn(source, output_rate) : sinc_preparation(source, output_rate);
    if (!channels) return std::unexpected(std::move(channels.error()));
    // prepared_sample_at takes its bounds from the left channel alone, so equal lengths are needed
    // to keep the right channel's reads inside its vector.
    const std::size_t n = std::min(channels->left.size(), channels->right.size());
    channels->left.resize(n);
    channels->right.resize(n);

    PlaybackTrack track;
    track.kind_ = Kind::Prepared;
    track.left_ = std::move(channels->left);
    track.right_ = std::move(channels->right);
    track.name_ = std::move(name);
    return track;
}

// Expects x >= 0, which sample_at ensures. At x = 4.5 the result is half way between frames 4 and
// 5; past the last whole frame that frame is held.
StereoFrame PlaybackTrack::shared_sample_at(double x) const noexcept {
    const std::uint64_t frames = layout_.frames;
    // Must come before the cast below, since converting infinity or a huge double to an integer is
    // undefined.
    if (frames == 0 || x >= static_cast<double>(frames)) return {};
    const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(x), frames - 1);
    const StereoFrame a = layout_.read_frame(samples_, i0);
    const auto f = static_cast<float>(x - static_cast<double>(i0));
    // On a whole frame the neighbour adds nothing (exactly so for finite samples); skipping it
    // keeps a non-finite neighbour from silencing this frame too.
    if (i0 + 1 >= frames || f == 0.0f) return a;
    const StereoFrame b = layout_.read_frame(samples_, i0 + 1);
    return {a.left + f * (b.left - a.left), a.right + f * (b.right - a.right)};
}

// At x = n - 0.5 both indices are the last frame, so its value is held instead of reading past the
// end.
StereoFrame PlaybackTrack::prepared_sample_at(double x) const noexcept {
    const std::uint64_t n = left_.size();  // both channels have this length
    if (n == 0 || x >= static_cast<double>(n)) return {};
    const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(x), n - 1);
    const std::uint64_t i1 = std::min(i0 + 1, n - 1);
    const auto f = static_cast<float>(x - static_cast<double>(i0));
    if (f == 0.0f) return {left_[i0], right_[i0]};  // as above: a whole frame reads only itself
    const float g = 1.0f - f;
    return {g * left_[i0] + f * left_[i1], g * right_[i0] + f * right_[i1]};
}

namespace {

class SharedSource final : public PlaybackSource {
public:
    explicit SharedSource(std::shared_ptr<const pcm::AudioBuffer> audio) : audio_(std::move(audio)) {}
    // The pointer is non-null because share_playback_source, which creates these objects, replaces
    // null with an empty buffer.
    const pcm::AudioBuffer& buffer() const override { return *audio_; }

private:
    std::shared_ptr<const pcm::AudioBuffer> audio_;
};

// An unavailable resampler backend is reported as a failed resample, as is a code outside the
// enum.
PlaybackErrorCode code_of(resample::ResampleErrorCode code) {
    switch (code) {
    case resample::ResampleErrorCode::UnsupportedSampleRate: return PlaybackErrorCode::UnsupportedSampleRate;
    case resample::ResampleErrorCode::UnsupportedChannelLayout: return PlaybackErrorCode::UnsupportedChannelLayout;
    case resample::ResampleErrorCode::ResampleFailed: return PlaybackErrorCode::ResampleFailed;
    case resample::ResampleErrorCode::AllocationFailed: return PlaybackErrorCode::AllocationFailed;
    case resample::ResampleErrorCode::BackendUnavailable: return PlaybackErrorCode::ResampleFailed;
    }
    return PlaybackErrorCode::ResampleFailed;
}

}  // namespace

std::shared_ptr<const PlaybackSource> make_playback_source(pcm::AudioBuffer audio) {
    return share_playback_source(std::make_shared<const pcm::AudioBuffer>(std::move(audio)));
}

std::shared_ptr<const PlaybackSource> share_playback_source(std::shared_ptr<const pcm::AudioBuffer> audio) {
    if (!audio) audio = std::make_shared<const pcm::AudioBuffer>();
    return std::make_shared<const SharedSource>(std::move(audio));
}

// The default converter. On failure the translated code decides which detail is carried over: the
// rate, the label with its byte count, or the detail text.
std::expected<resample::PreparedSource, PlaybackError> sinc_preparation(const pcm::AudioBuffer& source,
                                                                        std::uint32_t output_rate) {
    const resample::SampleView view{source.samples, source.channels(), source.planar, source.sample_rate};
    auto prepared = resample::playback::prepare_source(view, output_rate);
    if (prepared) return std::move(*prepared);
    const resample::ResampleError& e = prepared.error();
    PlaybackError error;
    error.code = code_of(e.code);
    switch (error.code) {
    case PlaybackErrorCode::UnsupportedSampleRate: error.sample_rate = e.rate; break;
    case PlaybackErrorCode::AllocationFailed:
        error.text = e.label;
        // The byte count of a request past 2^64 saturates; such a request fails either way.
        error.bytes = e.bytes > resample::uint128{~std::uint64_t{0}} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(e.bytes);
        break;
    default: error.text = e.detail; break;
    }
    return std::unexpected(std::move(error));
}

}  // namespace velmora::playback
