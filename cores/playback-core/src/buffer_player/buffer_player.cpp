/*
 * Mixes the tracks into left and right float blocks on the audio thread, driven by settings and
 * seeks from the control side. build_tracks and then create run on the control side, and create
 * hands out the player, the producer end of the settings mailbox and the shared transport state.
 * Each render call takes the newest settings, then a pending seek, then works frame by frame
 * through wrap, the end test, mix and seam_fade, and finally publishes the playhead and flags.
 * Settings move gain targets only, while the current gains glide inside mix.
 */
#include "velmora/playback/buffer_player.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::playback {

// One-pole smoothing step for a 15 ms time constant. At 1000 Hz t is 15 frames, so each step
// covers 1 - exp(-1/15), about 6.4 %, of the remaining distance. The rate is raised to at least 1
// so that the division stays finite.
float GainSmoother::coefficient_for(double rate) {
    const auto t = static_cast<float>(std::max(rate, 1.0) * 0.015);
    if (t <= 1.1920929e-7f) return 1.0f;
    return 1.0f - std::exp(-1.0f / t);
}

// NaN and infinities become unity rather than a limit, because std::clamp has no useful answer for
// NaN.
float clamp_gain(float gain) { return std::isfinite(gain) ? std::clamp(gain, 0.0f, 4.0f) : 1.0f; }

double clamp_speed(double speed) { return std::isfinite(speed) ? std::clamp(speed, 0.25, 2.0) : 1.0; }

namespace {

// A fade is at most 0.1 s long: 0.5 s at 48000 Hz gives 4800 frames, not 24000. Zero, negative and
// non-finite values mean no fade.
double ramp_frames_for(float ramp_seconds, double rate) {
    if (!std::isfinite(ramp_seconds) || !(ramp_seconds > 0.0f)) return 0.0;
    return std::min(static_cast<double>(ramp_seconds), 0.1) * rate;
}

// Tracks beyond the end of the gain list play at unity, so a list shorter than the track count is
// valid.
float track_gain_in(const TransportSettings& s, std::size_t i) {
    return clamp_gain(i < s.track_gains.size() ? s.track_gains[i] : 1.0f);
}

// Saturating, negative and NaN as 0.
std::uint64_t frame_of(double position) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also lands
    // here.
    if (!(position > 0.0)) return 0;
    // The constant is 2^64 as a double. Converting a value that large to uint64_t is undefined
    // behaviour, so it has to be caught before the cast.
    if (position >= 18446744073709551616.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(position);
}

// Expects z in 0..1. The slope is zero at both ends, so a fade joins silence and full level
// without a corner.
double smoothstep(double z) { return (3.0 - 2.0 * z) * z * z; }

// Where a fade ends: 80 dB below (or short of) full level. That last step is smaller than the
// smoother's own first step from full level at every output rate.
constexpr float silent_gain = 1e-4f;

}  // namespace

// Stops at the first entry that fails and returns its error, dropping the tracks built so far.
// Order is kept, since track_gains in the settings are matched to tracks by index.
std::expected<std::vector<PlaybackTrack>, PlaybackError> BufferPlayer::build_tracks(TrackSources sources,
                                                                                    std::uint32_t output_rate,
                                                                                    const PlaybackPreparation& prepare) {
    std::vector<PlaybackTrack> tracks;
    tracks.reserve(sources.size());
    for (const TrackSource& entry : sources) {
        auto track = PlaybackTrack::from_shared_source(entry, output_rate, prepare);
        if (!track) return std::unexpected(std::move(track.error()));
        tracks.push_back(std::move(*track));
    }
    return tracks;
}

BufferPlayerStart BufferPlayer::create(std::uint32_t output_rate, std::vector<PlaybackTrack> tracks,
                                       const TransportSettings& initial, std::uint64_t start_frame) {
    BufferPlayer p;
    p.length_ = 0;
    // The longest track sets the playable length; shorter ones read as silence past their own end.
    for (const PlaybackTrack& t : tracks) p.length_ = std::max(p.length_, t.length());
    p.rate_ = std::max(static_cast<double>(output_rate), 1.0);
    const float coefficient = GainSmoother::coefficient_for(p.rate_);
    p.track_gains_.resize(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const float g = track_gain_in(initial, i);
        // Current and target start equal, so the first block does not glide up from zero.
        p.track_gains_[i] = GainSmoother{g, g, coefficient};
    }
    const float master = clamp_gain(initial.master_gain);
    p.master_ = GainSmoother{master, master, coefficient};
    p.speed_ = clamp_speed(initial.speed);
    p.ramp_frames_ = ramp_frames_for(initial.ramp_seconds, p.rate_);
    p.playing_ = initial.playing;
    p.transport_.loop_active = initial.loop_active;
    p.transport_.loop_start = initial.loop_start;
    p.transport_.loop_end = initial.loop_end;
    p.transport_.second_range = initial.second_range;
    p.transport_.mode_word = initial.mode_word;
    p.tracks_ = std::move(tracks);
    // A start frame past the end lands on the last frame, so a non-empty player does not begin in
    // the ended state: 5000 in 100 frames becomes 99.
    p.position_ = p.length_ == 0 ? 0.0 : static_cast<double>(std::min(start_frame, p.length_ - 1));
    p.ended_ = false;
    // A player made playing starts at full level, as its gains start at their values.
    const float play = initial.playing ? 1.0f : 0.0f;
    p.play_ = GainSmoother{play, play, coefficient};

    p.shared_ = std::make_shared<TransportShared>();
    p.shared_->current_frame.store(frame_of(p.position_), std::memory_order_relaxed);
    p.shared_->playing.store(initial.playing, std::memory_order_relaxed);
    p.shared_->ended.store(false, std::memory_order_relaxed);
    p.shared_->sounding.store(initial.playing, std::memory_order_relaxed);

    SettingsMailbox mailbox = SettingsMailbox::create(8);
    p.settings_ = std::move(mailbox.consumer);
    // Copied before p is moved from in the return below, so both the player and the caller own the
    // state.
    std::shared_ptr<TransportShared> shared = p.shared_;
    return BufferPlayerStart{std::move(p), std::move(mailbox.producer), std::move(shared)};
}

// Changes targets and transport values but leaves the playhead, the ended state and the current
// gains alone. The number of smoothers was fixed in create, so nothing is allocated here.
void BufferPlayer::apply_settings(const TransportSettings& s) noexcept {
    playing_ = s.playing;
    speed_ = clamp_speed(s.speed);
    master_.target = clamp_gain(s.master_gain);
    for (std::size_t i = 0; i < track_gains_.size(); ++i) track_gains_[i].target = track_gain_in(s, i);
    transport_.loop_active = s.loop_active;
    transport_.loop_start = s.loop_start;
    transport_.loop_end = s.loop_end;
    transport_.second_range = s.second_range;
    transport_.mode_word = s.mode_word;
    ramp_frames_ = ramp_frames_for(s.ramp_seconds, rate_);
}

// A loop counts only when it is active, not empty and starts inside the material. Its end is cut
// to the length, so 50..5000 over 60 frames loops 50..60, and a valid loop has end > start, which
// wrap relies on for its divisor.
BufferPlayer::Loop BufferPlayer::current_loop() const noexcept {
    Loop loop;
    if (transport_.loop_active && transport_.loop_start < transport_.loop_end && transport_.loop_start < length_) {
        loop.valid = true;
        loop.start = static_cast<double>(transport_.loop_start);
        loop.end = static_cast<double>(std::min(length_, transport_.loop_end));
    }
    return loop;
}

// Keeps the overshoot so that fractional speeds stay in step: in loop 100..200, position 201
// becomes 101 and 450 becomes 150. A position before the loop start is left alone and plays into
// the loop.
void BufferPlayer::wrap(const Loop& loop, double& position) noexcept {
    if (!loop.valid || position < loop.end) return;
    double r = std::fmod(position - loop.end, loop.end - loop.start);
    if (r < 0.0) r += loop.end - loop.start;
    position = loop.start + r;
}

// Distances to the seam are divided by speed, so the fade lasts the same time at any speed. The
// ramp is limited to half the loop, so that the fades in and out do not overlap.
float BufferPlayer::seam_fade(const Loop& loop, double position) const noexcept {
    if (!loop.valid || !(ramp_frames_ > 0.0) || position < loop.start || position >= loop.end) return 1.0f;
    const double ramp = std::min(ramp_frames_, (loop.end - loop.start) / speed_ * 0.5);
    if (!(ramp > 0.0)) return 1.0f;
    const double a = std::clamp((position - loop.start) / speed_ / ramp, 0.0, 1.0);
    // One step is taken off so that the last output frame before the seam is already silent.
    const double b = std::clamp(std::max((loop.end - position) / speed_ - 1.0, 0.0) / ramp, 0.0, 1.0);
    return static_cast<float>(std::min(smoothstep(a), smoothstep(b)));
}

// Steps the gains once per output frame when glide is set, so it must be called exactly once for
// each frame.
BufferPlayer::Mixed BufferPlayer::mix(const Loop& loop, double position, bool glide) noexcept {
    double p = std::min(position, static_cast<double>(length_) - 1.0);
    // Holding at the loop's last frame keeps interpolation from blending in the frame just outside
    // the loop.
    if (loop.valid) p = std::min(p, loop.end - 1.0);
    float l = 0.0f;
    float r = 0.0f;
    const std::size_t track_count = tracks_.size();
    for (std::size_t t = 0; t < track_count; ++t) {
        GainSmoother& gain = track_gains_[t];
        if (glide) gain.step();
        const StereoFrame s = tracks_[t].sample_at(p);
        l += gain.current * s.left;
        r += gain.current * s.right;
    }
    if (glide) master_.step();
    l *= master_.current;
    r *= master_.current;
    // A non-finite sum silences its own side for this frame only.
    l = std::isfinite(l) ? std::clamp(l, -1.0f, 1.0f) : 0.0f;
    r = std::isfinite(r) ? std::clamp(r, -1.0f, 1.0f) : 0.0f;
    return {l, r};
}

void BufferPlayer::settle_gains() noexcept {
    for (GainSmoother& gain : track_gains_) gain.current = gain.target;
    master_.current = master_.target;
}

// The sounding flag covers the fade after a stop too, while playing is already false by then.
void BufferPlayer::publish() noexcept {
    shared_->current_frame.store(std::min(length_, frame_of(position_)), std::memory_order_release);
    shared_->playing.store(playing_ && !ended_, std::memory_order_release);
    shared_->ended.store(ended_, std::memory_order_release);
    shared_->sounding.store(tail_ || (playing_ && !ended_), std::memory_order_release);
}

void BufferPlayer::render(std::span<float> left, std::span<float> right) noexcept {
    settings_.receive([this](const TransportSettings& s) { apply_settings(s); });

    // A stop while sound is heard: the sound fades out from where it is, the position holds.
    if (!playing_ && !tail_ && !ended_ && play_.current > 0.0f) {
        tail_ = true;
        tail_position_ = position_;
    }
    if (const auto seek = shared_->take_seek()) {
        // Taken after the stop check above, so a fade goes on from the old place while the
        // playhead moves. With no material the max keeps the subtraction from underflowing and
        // gives frame 0.
        position_ = static_cast<double>(std::min(*seek, std::max<std::uint64_t>(length_, 1) - 1));
        if (transport_.mode_word == TransportSettings::end_mode_rewind) ended_ = false;
    }
    // Comes after the seek, which has already cleared the ended state in this mode, so a seek sent
    // along with play wins over the rewind to 0.
    if (ended_ && playing_ && transport_.mode_word == TransportSettings::end_mode_rewind) {
        position_ = 0.0;
        ended_ = false;
    }
    const Loop loop = current_loop();
    if (playing_ && !ended_ && !tail_) wrap(loop, position_);

    const double length = static_cast<double>(length_);
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < frames; ++i) {
        // Tested before the playing state: a play that arrives during a fade waits until the fade
        // is done, then starts from position_.
        if (tail_) {
            // The fade after a stop: the gains hold where they were, as in a pause.
            wrap(loop, tail_position_);
            play_.target = 0.0f;
            play_.step();
            if (tail_position_ >= length || play_.current < silent_gain) {
                play_.current = 0.0f;
                tail_ = false;
                left[i] = 0.0f;
                right[i] = 0.0f;
                continue;
            }
            const Mixed m = mix(loop, tail_position_, false);
            const float f = seam_fade(loop, tail_position_) * play_.current;
            left[i] = f * m.left;
            right[i] = f * m.right;
            tail_position_ += speed_;
            continue;
        }
        if (ended_ || !playing_) {
            left[i] = 0.0f;
            right[i] = 0.0f;
            continue;
        }
        // Wrapping precedes the end test, so a valid loop that reaches the end of the material
        // does not end playback.
        wrap(loop, position_);
        if (position_ >= length) {
            position_ = std::min(position_, length);
            ended_ = true;
            // Playing again needs new settings with playing set, as the flag is not restored here.
            playing_ = false;
            play_.current = 0.0f;
            left[i] = 0.0f;
            right[i] = 0.0f;
            continue;
        }
        // Nothing was audible, so gains may jump to their targets here without a click.
        if (play_.current == 0.0f) settle_gains();
        play_.target = 1.0f;
        play_.step();
        // In float the glide would settle just below full level; the last step is inaudible.
        if (1.0f - play_.current < silent_gain) play_.current = 1.0f;
        const Mixed m = mix(loop, position_, true);
        const float f = seam_fade(loop, position_) * play_.current;
        left[i] = f * m.left;
        right[i] = f * m.right;
        position_ += speed_;
    }
    publish();
}

}  // namespace velmora::playback
