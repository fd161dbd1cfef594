/*
 * Runs a set of channel clips under one transport and maps user-level mixer state onto it.
 * Player::create turns clips into tracks, starts playback with neutral settings, then seeks and
 * applies the caller's state; later changes go through apply_transport, which folds solo, mute,
 * speed and loop into one settings block and posts it. The channel order fixed at creation ties
 * gains to tracks. PlayerRetirement takes over a player at its end and normally destroys it on a
 * separate thread, once it has gone quiet or a time limit passes.
 */
#include "velmora/device/player.hpp"

#include "velmora/base/tracked_thread.hpp"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::device {

namespace {

// Audible channels 0..3 per mix mode.
bool audible(std::uint8_t mode, std::size_t channel, bool stems) {
    // Mode 0 depends on stems: without them only channel 0 is heard, with them channels 1 and 2.
    // An unknown mode silences all four channels.
    switch (mode) {
    case 0: return channel == 0 ? !stems : (channel == 1 || channel == 2) ? stems : false;
    case 1: return channel == 1;
    case 2: return channel == 2;
    case 3: return channel == 2 || channel == 3;
    case 4: return channel == 3;
    default: return false;
    }
}

}  // namespace

TransportState TransportState::make_default() {
    TransportState s;
    Mixer::apply_mode_default(4, s);
    return s;
}

// Solo silences the other track channels, yet a muted channel stays silent even when soloed. Click
// ignores solo and follows the metronome switch and its own mute instead.
float MixerState::effective_gain(const TransportState& s, MixerChannel channel) {
    const auto c = static_cast<std::size_t>(channel);
    if (c >= 5) return 0.0f;
    if (channel == MixerChannel::Click) return s.metronome && !s.muted[4] ? s.gains[4] : 0.0f;
    return (s.solo == no_solo || s.solo == c) && !s.muted[c] ? s.gains[c] : 0.0f;
}

// Only indices 0 to 3 of the mutes are written, so the click's mute survives a mode change, while
// any solo is dropped.
void Mixer::apply_mode(std::uint8_t mode, TransportState& s, bool stems) {
    s.solo = no_solo;
    for (std::size_t c = 0; c < 4; ++c) s.muted[c] = !audible(mode, c, stems);
}

bool Mixer::is_in_mode(std::uint8_t mode, const TransportState& s, bool stems) {
    if (s.solo != no_solo) return false;
    for (std::size_t c = 0; c < 4; ++c)
        if (s.muted[c] != !audible(mode, c, stems)) return false;
    return true;
}

const ChannelClip* TrackSet::primary_clip(const std::vector<ChannelClip>& clips) {
    for (const auto& c : clips)
        if (c.channel == MixerChannel::Original || c.channel == MixerChannel::Score) return &c;
    return nullptr;
}

float WaveformSet::column_at(std::span<const ChannelOverview> clips, MixerChannel channel, double seconds) {
    for (const auto& c : clips) {
        if (c.channel != channel) continue;
        const std::span<const float> overview = c.clip.overview();
        // Time scales to a column: 200 columns over a 10 s clip put second 2.5 at column 50. The
        // floor on duration avoids dividing by zero.
        const double duration = std::max(c.clip.duration_seconds().second, 0.001);
        const double position = static_cast<double>(overview.size()) * seconds / duration;
        // Saturating: negative and NaN give column 0, huge values fall past the end.
        if (!(position >= static_cast<double>(overview.size()))) {
            const auto index = position > 0.0 ? static_cast<std::size_t>(position) : std::size_t{0};
            return overview[index];
        }
        return 0.0f;
    }
    return 0.0f;
}

std::uint64_t seconds_to_frame(double seconds, std::uint32_t rate) {
    // The negated test also catches NaN. At 48000 Hz, 1.5 s becomes frame 72000; products of 2^64
    // or more saturate, since casting them would be undefined.
    if (!(seconds > 0.0)) return 0;
    const double f = std::round(seconds * static_cast<double>(rate));
    if (!(f < 18446744073709551616.0)) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(f);
}

std::expected<std::unique_ptr<Player>, std::string> Player::create(const std::vector<ChannelClip>& clips,
                                                                    double position, const TransportState& transport,
                                                                    const PlayerContext& context) {
    std::vector<MixerChannel> channels;
    playback::TrackSources sources;
    for (const auto& clip : clips) {
        channels.push_back(clip.channel);
        sources.push_back({std::string(channel_label(clip.channel)), clip.audio});
    }
    OutputRequest request{std::nullopt, std::nullopt, 2048, true};
    playback::TransportSettings initial;  // loop off, mode 0, no gains, speed 1, ramp 0, not playing
    auto started = start_playback(context.host, request, std::move(sources), initial, 0, context.start);
    if (!started) return std::unexpected(playback::message(started.error()));

    std::unique_ptr<Player> player(new Player());
    // Read before started is moved from on the next line.
    player->pitch_ = started->pitch;
    player->parts_ = std::make_shared<PlaybackParts>(std::move(*started));
    player->playing_ = std::make_shared<std::atomic<bool>>(false);
    if (context.spawn_observer) {
        auto observer = context.spawn_observer(player->parts_, player->playing_);
        if (!observer) return std::unexpected(observer.error().message());
        player->observer_ = std::move(*observer);
    }
    // Same order as the sources, so the nth gain pushed in apply_transport belongs to the nth
    // track. It must be set before that call, or no gains are posted.
    player->channels_ = std::move(channels);
    player->seek_seconds(position);
    player->apply_transport(transport);
    return player;
}

Player::~Player() = default;

void Player::seek_seconds(double seconds) {
    parts_->transport->request_seek(seconds_to_frame(seconds, parts_->worker.info().sample_rate));
}

void Player::apply_transport(const TransportState& state) {
    const double speed = std::isfinite(state.speed) ? std::clamp(state.speed, 0.5, 1.5) : 1.0;
    pitch_->set_for_speed(speed, 0.0f);
    playback::TransportSettings s;
    for (MixerChannel c : channels_) s.track_gains.push_back(MixerState::effective_gain(state, c));
    if (state.loop) {
        const std::uint32_t rate = parts_->worker.info().sample_rate;
        s.loop_start = seconds_to_frame(state.loop->first, rate);
        s.loop_end = seconds_to_frame(state.loop->second, rate);
        // Ends that round to the same frame, or lie reversed, leave the loop off.
        s.loop_active = s.loop_end > s.loop_start;
    }
    s.mode_word = playback::TransportSettings::end_mode_rewind;
    s.speed = speed;
    s.master_gain = state.master_gain;
    s.ramp_seconds = 0.004f;
    s.playing = state.playing;
    post_settings(std::move(s));
    // The flag is swapped before the wake, so a woken observer finds the new value; an unchanged
    // flag wakes nobody.
    if (playing_->exchange(state.playing) != state.playing && observer_) observer_->wake();
}

void Player::post_settings(playback::TransportSettings settings) { parts_->settings.post(std::move(settings)); }

std::optional<std::string> Player::output_error_message() const {
    return output_status_message(parts_->worker.state().status.load(std::memory_order_relaxed));
}

// The atomics are loaded one by one, so a snapshot taken during playback can mix values from
// neighbouring moments.
TransportSnapshot Player::transport_snapshot() const {
    const auto& t = *parts_->transport;
    return {t.current_frame.load(std::memory_order_acquire), parts_->worker.info().sample_rate,
            t.playing.load(std::memory_order_acquire), t.ended.load(std::memory_order_acquire),
            parts_->worker.state().latency_s.load(std::memory_order_relaxed),
            t.sounding.load(std::memory_order_acquire)};
}

void PlayerRetirement::spawn(std::unique_ptr<Player> player) {
    if (!player) return;
    player->apply_transport(TransportState::make_default());
    // When the thread cannot start, the player is dropped with the unrun closure, here.
    (void)base::start_tracked_thread("velm-plr-retire", [p = std::move(player)]() mutable {
        using clock = std::chrono::steady_clock;
        const auto seconds = [](double s) { return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s)); };
        if (p->transport_snapshot().sounding) {
            const auto fade_end = clock::now() + seconds(fade_wait_s);
            bool faded = false;
            // Polls until the sounding flag drops, but gives up after fade_wait_s, so a stalled
            // output cannot hold the thread forever.
            while (!faded && clock::now() < fade_end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                faded = !p->transport_snapshot().sounding;
            }
            // A dropped flag does not mean the device has played out what it was already given, so
            // after a completed fade the reported latency is waited out too, capped by
            // latency_wait_s.
            const double held = p->transport_snapshot().latency_s;
            if (faded && held > 0.0) std::this_thread::sleep_for(seconds(std::min(held, latency_wait_s)));
        }
        p.reset();
    });
}

}  // namespace velmora::device
