#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "velmora/playback/playback_error.hpp"
#include "velmora/playback/playback_track.hpp"
#include "velmora/playback/playback_source.hpp"
#include "velmora/playback/transport.hpp"
#include "velmora/sync/owned_mailbox.hpp"

namespace velmora::playback {

// A gain that glides to its target through a one-pole smoother with a 15 ms time constant.
struct GainSmoother {
    float current = 1.0f;
    float target = 1.0f;
    float coefficient = 1.0f;

    // The coefficient at `rate` output frames per second: 1 − e^(−1/t) with t = 0.015 s in frames.
    static float coefficient_for(double rate);
    void step() noexcept { current = current + (target - current) * coefficient; }
};

// A gain from settings: non-finite counts as 1, the rest is clamped to 0..4.
float clamp_gain(float gain);
// A speed from settings: non-finite counts as 1, the rest is clamped to 0.25..2.
double clamp_speed(double speed);

struct BufferPlayerStart;

// The live mix on the device callback. Per block it takes posted settings, applies a pending
// seek, handles the end of the material and the loop, mixes the tracks with smoothed gains,
// applies the master gain and the loop-seam fade, keeps the output finite and inside [-1, 1],
// advances by the speed and publishes the playhead.
//
// Play and stop glide like the gains: a start from silence fades in through a `GainSmoother`,
// with every gain already at its target (nothing is heard to glide from, so a muted track is
// silent from the first frame); a stop lets the sound go on from where it was and fades it out
// the same way, to silence below -80 dB, while the position holds where playing stopped and
// seeks land there. A start waits for such a fade to finish.
class BufferPlayer {
public:
    using SettingsMailbox = sync::OwnedMailbox<TransportSettings>;

    // Control side: the tracks of `sources` in order, or the first failure. Sources at another
    // rate than `output_rate` are converted through `prepare`.
    static std::expected<std::vector<PlaybackTrack>, PlaybackError> build_tracks(TrackSources sources,
                                                                                 std::uint32_t output_rate,
                                                                                 const PlaybackPreparation& prepare = {});

    // Control side: the player with its transport block and a new settings mailbox (8-entry
    // return ring), and the control-side ends of both. The start frame is clamped to the last
    // frame of the longest track.
    static BufferPlayerStart create(std::uint32_t output_rate, std::vector<PlaybackTrack> tracks,
                                    const TransportSettings& initial, std::uint64_t start_frame);

    BufferPlayer(BufferPlayer&&) noexcept = default;
    BufferPlayer& operator=(BufferPlayer&&) noexcept = default;

    // Audio thread (and once at start-up); never allocates. Sets the playing flag, the speed,
    // the gain targets (current gains glide toward them), the loop, the end mode and the ramp.
    void apply_settings(const TransportSettings& settings) noexcept;

    // Audio thread, once per block; never allocates, frees, locks or waits. Writes the first
    // min(left.size(), right.size()) frames of both.
    void render(std::span<float> left, std::span<float> right) noexcept;

    std::uint64_t length() const { return length_; }
    double position() const { return position_; }
    bool playing() const { return playing_; }
    bool ended() const { return ended_; }
    double speed() const { return speed_; }
    double ramp_frames() const { return ramp_frames_; }
    double output_rate() const { return rate_; }
    const GainSmoother& master_gain() const { return master_; }
    const GainSmoother& play_gain() const { return play_; }
    bool fading_out() const { return tail_; }
    const std::vector<GainSmoother>& track_gains() const { return track_gains_; }
    const std::vector<PlaybackTrack>& tracks() const { return tracks_; }
    const TransportSettings& transport_copy() const { return transport_; }
    bool has_parked_settings() const { return settings_.has_parked(); }

private:
    struct Loop {
        bool valid = false;
        double start = 0.0;
        double end = 0.0;  // min(length, loop end)
    };

    BufferPlayer() = default;
    struct Mixed {
        float left;
        float right;
    };

    Loop current_loop() const noexcept;
    static void wrap(const Loop& loop, double& position) noexcept;
    float seam_fade(const Loop& loop, double position) const noexcept;
    // The tracks at `position` (read as the last frame before the end or the loop end), with
    // their gains and the master gain, finite and inside [-1, 1]. Steps the gain smoothers
    // when `glide` is set.
    Mixed mix(const Loop& loop, double position, bool glide) noexcept;
    // Every gain at its target, for a start from silence.
    void settle_gains() noexcept;
    void publish() noexcept;

    TransportSettings transport_;  // loop and end mode of the last applied settings; no gains
    std::vector<GainSmoother> track_gains_;
    double speed_ = 1.0;
    double ramp_frames_ = 0.0;
    double rate_ = 1.0;
    GainSmoother master_;
    bool playing_ = false;
    std::vector<PlaybackTrack> tracks_;
    SettingsMailbox::Consumer settings_;
    std::shared_ptr<TransportShared> shared_;
    double position_ = 0.0;
    std::uint64_t length_ = 0;
    bool ended_ = false;
    GainSmoother play_;          // 1 while sounding, gliding to 0 after a stop; 0 when silent
    bool tail_ = false;          // fading out after a stop
    double tail_position_ = 0.0; // where the fading sound reads, in output frames
};

struct BufferPlayerStart {
    BufferPlayer player;
    BufferPlayer::SettingsMailbox::Producer settings;  // for the control side
    std::shared_ptr<TransportShared> transport;         // a second handle to the player's block
};

}  // namespace velmora::playback
