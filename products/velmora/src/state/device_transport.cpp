/*
 * Supplies the transport with its working functions: rendering a project or a single audition note
 * into playable clips, opening a player on them, and retiring that player. Each rendered clip is
 * stored twice under its channel, as a shared playback source for the device and as an overview
 * clip for lookup. Players are handed out behind an adapter that forwards calls to the engine's
 * player and attaches the audio observer for repaints. Render errors pass through unchanged, while
 * failures to open the host or player become Io errors.
 */
#include "velmora/app/state/audio_observer.hpp"
#include "velmora/app/state/transport.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_render.hpp"

namespace velmora::app {
namespace {

// The engine's player behind the transport's interface. Dropping it retires the player, so
// even a careless drop never waits for the output stream.
class DevicePlayer final : public TransportPlayer {
public:
    explicit DevicePlayer(std::unique_ptr<device::Player> player) : player_(std::move(player)) {}
    ~DevicePlayer() override { device::PlayerRetirement::spawn(std::move(player_)); }

    void seek_seconds(double seconds) override { player_->seek_seconds(seconds); }
    void apply_transport(const device::TransportState& state) override { player_->apply_transport(state); }
    device::TransportSnapshot transport_snapshot() const override { return player_->transport_snapshot(); }
    std::optional<std::string> output_error_message() const override { return player_->output_error_message(); }

private:
    std::unique_ptr<device::Player> player_;
};

}  // namespace

// The pointer refers into the overviews vector, so it is valid only while that vector is left
// unchanged. The first entry for the channel wins, and null means there is none.
const pcm::AudioClip* PlaybackSources::overview_of(device::MixerChannel channel) const {
    for (const device::ChannelOverview& o : overviews)
        if (o.channel == channel) return &o.clip;
    return nullptr;
}

// Clips and overviews are matched by channel, not by index. The result is null both when no clip
// counts as primary and when the primary's channel has no overview.
const pcm::AudioClip* PlaybackSources::primary_overview() const {
    const device::ChannelClip* primary = device::TrackSet::primary_clip(clips);
    return primary != nullptr ? overview_of(primary->channel) : nullptr;
}

// Uses the recordings as they are, without rendering. Cancellation is checked before each slot,
// and a cancelled call drops whatever was gathered so far. With no usable recording it still
// succeeds and returns empty lists.
engine::JobResult<PlaybackSources> recording_sources(const RenderRequest& request, const CancelFlag& cancel) {
    PlaybackSources sources;
    const std::pair<device::MixerChannel, const std::optional<pcm::AudioClip>*> slots[] = {
        {device::MixerChannel::Original, &request.recordings.original},
        {device::MixerChannel::Isolated, &request.recordings.keyboard},
        {device::MixerChannel::Backing, &request.recordings.backing},
    };
    for (const auto& [channel, clip] : slots) {
        if (cancel.is_cancelled()) return engine::fail(engine::ErrorKind::Cancelled, "Cancelled.");
        // Two conditions are needed: the slot must hold a clip, and that clip must have audio to
        // share. With only original and backing loaded, the lists hold those two channels in slot
        // order.
        if (*clip && (*clip)->audio()) {
            sources.clips.push_back({channel, playback::share_playback_source((*clip)->audio())});
            sources.overviews.push_back({channel, **clip});
        }
    }
    return sources;
}

// Nothing is filtered here, so both lists get the same length and order as the input, and each
// clip must already have audio to share.
PlaybackSources playback_sources(const sound::ChannelClips& clips) {
    PlaybackSources sources;
    sources.clips.reserve(clips.size());
    sources.overviews.reserve(clips.size());
    for (const sound::ChannelClip& c : clips) {
        sources.clips.push_back({c.channel, playback::share_playback_source(c.clip.audio())});
        sources.overviews.push_back({c.channel, c.clip});
    }
    return sources;
}

TransportServices device_transport_services(std::shared_ptr<device::Host> host, engine::Repaint repaint) {
    TransportServices services;
    services.render = [](const RenderRequest& request, const CancelFlag& cancel,
                         engine::JobProgress&) -> engine::JobResult<PlaybackSources> {
        auto clips = engine::jobs::render(request.project, request.recordings, request.patch, cancel);
        if (!clips) return std::unexpected(std::move(clips.error()));
        return playback_sources(*clips);
    };
    services.prepare_audition = [](std::uint8_t pitch, std::uint8_t velocity, project::Patch patch,
                                   const CancelFlag& cancel) -> engine::JobResult<PlaybackSources> {
        auto clips = sound::prepare_audition(pitch, velocity, patch, &cancel);
        if (!clips) return std::unexpected(std::move(clips.error()));
        return playback_sources(*clips);
    };
    services.create_player = [host = std::move(host), repaint = std::move(repaint)](
                                 const PlaybackSources& sources, double position, const device::TransportState& state)
        -> engine::JobResult<std::unique_ptr<TransportPlayer>> {
        // The captured host is copied to a local because the lambda is not mutable. Without a
        // supplied host, each call opens the PortAudio host anew, and the opened one is not kept
        // for later calls.
        std::shared_ptr<device::Host> output = host;
        if (!output) {
            auto opened = device::portaudio_host();
            if (!opened) return engine::fail(engine::ErrorKind::Io, std::move(opened.error().text));
            output = std::move(*opened);
        }
        // The repaint callback is copied, not moved, since this function can run again for the
        // next player.
        auto player = device::Player::create(sources.clips, position, state, {output, audio_observer_spawn(repaint), {}});
        if (!player) return engine::fail(engine::ErrorKind::Io, std::move(player.error()));
        return std::make_unique<DevicePlayer>(std::move(*player));
    };
    // The player retires itself when its adapter drops; this only moves the drop off the UI thread.
    services.retire = [](std::unique_ptr<TransportPlayer> player) { player.reset(); };
    return services;
}

}  // namespace velmora::app
