#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/app/state/commands.hpp"
#include "velmora/device/player.hpp"
#include "velmora/engine/channel_clip.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/engine/session.hpp"

namespace velmora::app {

// The audio of each mixer channel that has any, and the waveform overviews of the same clips
// (the mixer's meters and the waveform panel of a document without a recording read them).
struct PlaybackSources {
    std::vector<device::ChannelClip> clips;
    std::vector<device::ChannelOverview> overviews;

    bool empty() const { return clips.empty(); }
    // The overview of the first clip on `channel`, or none.
    const pcm::AudioClip* overview_of(device::MixerChannel channel) const;
    // The overview of the first ready clip on the original or score channel
    // (`TrackSet::primary_clip`), or none.
    const pcm::AudioClip* primary_overview() const;
};

// What the transport asks of a live or audition player.
class TransportPlayer {
public:
    virtual ~TransportPlayer() = default;
    virtual void seek_seconds(double seconds) = 0;
    virtual void apply_transport(const device::TransportState& state) = 0;
    virtual device::TransportSnapshot transport_snapshot() const = 0;
    virtual std::optional<std::string> output_error_message() const = 0;
};

// Hands a player to a thread of its own that stops and drops it.
using PlayerRetire = std::function<void(std::unique_ptr<TransportPlayer>)>;

// Sole owner of a player. Whatever drops it (a replaced slot, a result nobody took) retires
// the player instead of destroying it where it stands, so the UI thread never waits for an
// output stream to close.
class PlayerHold {
public:
    PlayerHold() = default;
    PlayerHold(std::unique_ptr<TransportPlayer> player, std::shared_ptr<const PlayerRetire> retire)
        : player_(std::move(player)), retire_(std::move(retire)) {}
    PlayerHold(PlayerHold&&) noexcept = default;
    PlayerHold& operator=(PlayerHold&& other) noexcept;
    PlayerHold(const PlayerHold&) = delete;
    PlayerHold& operator=(const PlayerHold&) = delete;
    ~PlayerHold() { retire(); }

    void retire() noexcept;
    explicit operator bool() const { return player_ != nullptr; }
    TransportPlayer* operator->() const { return player_.get(); }

private:
    std::unique_ptr<TransportPlayer> player_;
    std::shared_ptr<const PlayerRetire> retire_;
};

// What the render job is given: the project, its recordings and the instrument sound.
struct RenderRequest {
    engine::SharedProject project;
    pcm::RecordingSet recordings;
    project::Patch patch = project::Patch::Acoustic;
};

// The outside work of the transport. The job bodies run on worker threads.
struct TransportServices {
    std::function<engine::JobResult<PlaybackSources>(const RenderRequest&, const CancelFlag&, engine::JobProgress&)>
        render;
    std::function<engine::JobResult<PlaybackSources>(std::uint8_t pitch, std::uint8_t velocity, project::Patch patch,
                                                     const CancelFlag&)>
        prepare_audition;
    std::function<engine::JobResult<std::unique_ptr<TransportPlayer>>(
        const PlaybackSources& sources, double position, const device::TransportState& transport)>
        create_player;
    PlayerRetire retire;
    // Monotonic seconds.
    std::function<double()> now;
    // Starts a job thread; the real worker thread by default.
    engine::ThreadStart start_thread = &engine::start_worker_thread;
};

// The services of this build over an output host: players on the host's default device with
// a playback observer that repaints through `repaint`, retired off the calling thread; the
// render job prepares the attached recordings, the rendered score and the click, and the
// audition renders its note.
TransportServices device_transport_services(std::shared_ptr<device::Host> host, engine::Repaint repaint);
// The recordings of the request as playback clips on their channels (a render without sound).
engine::JobResult<PlaybackSources> recording_sources(const RenderRequest& request, const CancelFlag& cancel);
// The engine's clips as playback sources over their shared samples.
PlaybackSources playback_sources(const sound::ChannelClips& clips);

// The clock readout: "mm:ss.t"; negative and NaN times read as 0.
std::string format_clock_time(double seconds);

// The playback transport: play state, playhead, loop marks, the mixer and the players that
// make sound. Lives on the UI thread; its jobs reach it only through their result channels.
class Transport {
public:
    static constexpr double seek_hold_s = 0.085;
    static constexpr double min_loop_s = 0.01;
    static constexpr double loop_nudge_s = 0.075;

    Transport(TransportServices services, engine::Repaint repaint);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport();

    // Carries out one transport or mixer command against the session's document.
    void apply_command(const WorkspaceCommand& command, const engine::Session& session);
    // Collects finished jobs and reads the players once per frame; the failure when playback
    // failed or a job was cancelled.
    std::optional<engine::EngineError> poll();
    // A new document.
    void reset(const engine::Session& session, project::Patch patch);
    // The sound or the project changed.
    void set_sound(const engine::Session& session, project::Patch patch);
    void spawn_preview_job(std::uint8_t pitch, std::uint8_t velocity, project::Patch patch);
    void apply_mix_mode(MixMode mode, bool stems);

    void seek(double seconds, double duration);
    void set_loop_range(double start, double end, double duration, bool force);

    bool playing() const { return state_.playing; }
    double playhead() const { return playhead_; }
    // The loop marks.
    std::optional<double> loop_start() const { return loop_start_; }
    std::optional<double> loop_end() const { return loop_end_; }
    // Seconds from the last seek or player start while the playhead is held, else none.
    std::optional<double> last_seek() const { return last_seek_; }
    std::optional<std::pair<double, double>> loop() const { return state_.loop; }
    const device::TransportState& state() const { return state_; }

    bool has_live_player() const { return static_cast<bool>(live_); }
    bool has_preview_player() const { return static_cast<bool>(preview_); }
    bool rendering() const { return render_job_.has_value(); }
    // The sound render's stage and fraction while it runs.
    std::optional<std::pair<std::uint8_t, float>> render_progress() const {
        if (!render_job_) return std::nullopt;
        return render_job_->progress();
    }
    bool starting_player() const { return playback_job_.has_value(); }
    bool previewing() const { return preview_job_.has_value(); }
    bool has_sources() const { return sources_.has_value(); }
    // The prepared playback sources, once the sound render has finished.
    const PlaybackSources* sources() const { return sources_ ? &*sources_ : nullptr; }
    // How often the sound was prepared.
    std::uint64_t sound_preparations() const { return sound_preparations_; }

private:
    void prepare_sound(const engine::Session& session, project::Patch patch);
    void start_playback(const PlaybackSources& sources);
    void push_settings();
    double duration() const { return duration_; }

    TransportServices services_;
    std::shared_ptr<const PlayerRetire> retire_;
    engine::Repaint repaint_;
    device::TransportState state_;
    std::optional<engine::JobHandle<PlaybackSources>> render_job_;
    std::optional<engine::JobHandle<PlayerHold>> playback_job_;
    std::optional<engine::JobHandle<PlayerHold>> preview_job_;
    PlayerHold live_;
    PlayerHold preview_;
    std::optional<PlaybackSources> sources_;
    std::optional<double> last_seek_;
    // The readout follows what is heard: the frames handed to the device less those it still
    // holds, never before the place playing last started from, and past a loop's wrap
    // counted back from the loop's end.
    double heard_floor_ = 0.0;
    double last_handed_ = 0.0;
    bool looped_ = false;
    double playhead_ = 0.0;
    double duration_ = 0.0;
    // The range the loop switch turns on; kept while the loop is off.
    double loop_start_ = 0.0;
    double loop_end_ = 1.0;
    std::uint64_t sound_preparations_ = 0;
};

}  // namespace velmora::app
