// The clips that live playback mixes: the recordings, the rendered score and the click.
#include <utility>

#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"

namespace velmora::sound {

std::expected<ChannelClips, std::string> render_project(const project::Project& project, project::Patch patch,
                                                        const CancelFlag* cancel, const OfflineRenderer& render) {
    ChannelClips clips;
    if (!project.notes.empty()) {
        auto score = render_notes(project, patch, cancel, false, render);
        if (!score) return std::unexpected(std::move(score.error()));
        clips.push_back({playback::MixerChannel::Score, std::move(*score)});
    }
    auto click = click_track(project, cancel);
    if (!click) return std::unexpected(std::move(click.error()));
    pcm::AudioBuffer mono{pcm::ChannelLayout::mono(), std::move(*click), sound_rate, false};
    clips.push_back({playback::MixerChannel::Click, pcm::WaveformOverview::from_audio(std::move(mono))});
    return clips;
}

std::expected<ChannelClips, std::string> prepare_playback_sources(const project::Project& project,
                                                                  const pcm::RecordingSet& recordings,
                                                                  project::Patch patch, const CancelFlag* cancel,
                                                                  const OfflineRenderer& render) {
    ChannelClips clips;
    const std::pair<playback::MixerChannel, const std::optional<pcm::AudioClip>*> slots[] = {
        {playback::MixerChannel::Original, &recordings.original},
        {playback::MixerChannel::Isolated, &recordings.keyboard},
        {playback::MixerChannel::Backing, &recordings.backing},
    };
    for (const auto& [channel, clip] : slots)
        if (*clip) clips.push_back({channel, **clip});
    auto rendered = render_project(project, patch, cancel, render);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    for (ChannelClip& c : *rendered) clips.push_back(std::move(c));
    return clips;
}

std::expected<ChannelClips, std::string> prepare_audition(std::uint8_t pitch, std::uint8_t velocity,
                                                          project::Patch patch, const CancelFlag* cancel,
                                                          const OfflineRenderer& render) {
    auto clip = render_audition(pitch, velocity, patch, cancel, render);
    if (!clip) return std::unexpected(std::move(clip.error()));
    ChannelClips clips;
    clips.push_back({playback::MixerChannel::Score, std::move(*clip)});
    return clips;
}

}  // namespace velmora::sound
