#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora/device/output_worker.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/playback/mixer_channel.hpp"

namespace velmora::device {

using playback::MixerChannel;
using playback::channel_label;
inline constexpr std::uint8_t no_solo = 5;

// The application's transport and mixer values.
struct TransportState {
    std::optional<std::pair<double, double>> loop;  // seconds
    double speed = 1.0;
    std::array<float, 5> gains{1.0f, 1.0f, 1.0f, 1.0f, 0.7f};
    float master_gain = 1.0f;
    std::array<bool, 5> muted{};
    bool metronome = false;
    bool playing = false;
    std::uint8_t solo = no_solo;

    // All defaults, then mix mode 4: only the rendered score (and an enabled click) sounds.
    static TransportState make_default();
};

struct MixerState {
    // What a channel contributes: its gain when audible (solo, mute; the click also needs the
    // metronome), else 0.
    static float effective_gain(const TransportState& state, MixerChannel channel);
};

struct Mixer {
    // Clears the solo and sets the mutes of channels 0..3 for mix mode 0..4; the click is left alone.
    static void apply_mode(std::uint8_t mode, TransportState& state, bool stems);
    static void apply_mode_default(std::uint8_t mode, TransportState& state) { apply_mode(mode, state, false); }
    static bool is_in_mode(std::uint8_t mode, const TransportState& state, bool stems);
};

// One prepared clip for a mixer channel.
struct ChannelClip {
    MixerChannel channel = MixerChannel::Original;
    std::shared_ptr<const playback::PlaybackSource> audio;
};

struct TrackSet {
    // The first clip on the original or score channel.
    static const ChannelClip* primary_clip(const std::vector<ChannelClip>& clips);
};

// A clip's waveform overview as the mixer meters read it.
struct ChannelOverview {
    MixerChannel channel = MixerChannel::Original;
    pcm::AudioClip clip;
};

struct WaveformSet {
    // The overview column of the first clip on `channel` at `seconds`: columns × seconds /
    // max(duration, 0.001 s), truncated; 0 (the empty column) without a clip or past its end.
    static float column_at(std::span<const ChannelOverview> clips, MixerChannel channel, double seconds);
};

// A frame at `rate` for `seconds`: negative and NaN give 0, rounds half away from zero and
// saturates.
std::uint64_t seconds_to_frame(double seconds, std::uint32_t rate);

// The observer that watches a player's output (owned by the application shell).
class PlayerObserver {
public:
    virtual ~PlayerObserver() = default;
    virtual void wake() = 0;
};
// Fails with the system's error when the observer's thread cannot start.
using ObserverSpawn = std::function<std::expected<std::unique_ptr<PlayerObserver>, std::error_code>(
    std::shared_ptr<const PlaybackParts> parts, std::shared_ptr<const std::atomic<bool>> playing)>;

struct PlayerContext {
    std::shared_ptr<Host> host;
    ObserverSpawn spawn_observer;  // empty: no observer
    StartOptions start;
};

struct TransportSnapshot {
    std::uint64_t current_frame = 0;  // the next frame to hand to the device
    std::uint32_t sample_rate = 0;
    bool playing = false;
    bool ended = false;
    // Seconds of output the device holds before it sounds (0 when unknown).
    double latency_s = 0.0;
    // The render still writes sound: playing, or fading out after a stop.
    bool sounding = false;
};

// The live playback handle; one holder, never copied. Drop it through PlayerRetirement::spawn.
class Player {
public:
    static std::expected<std::unique_ptr<Player>, std::string> create(const std::vector<ChannelClip>& clips,
                                                                      double position,
                                                                      const TransportState& transport,
                                                                      const PlayerContext& context);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player();

    void seek_seconds(double seconds);
    void apply_transport(const TransportState& state);
    void post_settings(playback::TransportSettings settings);
    std::optional<std::string> output_error_message() const;
    TransportSnapshot transport_snapshot() const;
    const OutputInfo& output_info() const { return parts_->worker.info(); }
    float pitch_semitones() const { return pitch_->semitones(); }

private:
    Player() = default;

    std::unique_ptr<PlayerObserver> observer_;
    std::shared_ptr<std::atomic<bool>> playing_;
    std::vector<MixerChannel> channels_;
    std::shared_ptr<PlaybackParts> parts_;
    std::shared_ptr<PitchShiftControl> pitch_;
};

// Stops the player (transport to the default, not playing) and drops it on a short-lived
// thread of its own, which joins the output worker; in place if that thread cannot start.
// The thread first lets the stop's fade-out play: it waits until the render is silent and the
// device has played what it held (at most `fade_wait_s` and `latency_wait_s`), so that the
// stream is not cut off in the middle of the sound.
struct PlayerRetirement {
    static constexpr double fade_wait_s = 0.5;
    static constexpr double latency_wait_s = 0.5;
    static void spawn(std::unique_ptr<Player> player);
};

}  // namespace velmora::device
