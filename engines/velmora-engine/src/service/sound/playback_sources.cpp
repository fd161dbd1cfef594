// The clips that live playback mixes: the recordings, the rendered score and the click.
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"

namespace velmora::sound {

namespace {

using ClickClip = std::expected<pcm::AudioClip, engine::EngineError>;

// Wraps the click samples as a mono clip at sound_rate. A cancelled click_track comes back as the
// error value, not as an exception.
ClickClip click_clip(const project::Project& project, const CancelFlag* cancel) {
    auto click = click_track(project, cancel);
    if (!click) return std::unexpected(std::move(click.error()));
    pcm::AudioBuffer mono{pcm::ChannelLayout::mono(), std::move(*click), sound_rate, false};
    return pcm::WaveformOverview::from_audio(std::move(mono));
}

}  // namespace

// Returns the score clip, if there are notes, followed by the click clip. The click ends in one of
// three states: a result in click, an exception in click_failure, or neither, when no thread ran.
// The calling thread reads both variables only after the join.
std::expected<ChannelClips, engine::EngineError> render_project(const project::Project& project, project::Patch patch,
                                                        const CancelFlag* cancel, const OfflineRenderer& render) {
    // The click depends on nothing the score does: it is made beside the score's render, on a
    // thread of its own when one starts. Either way the score's failure comes first.
    std::optional<ClickClip> click;
    std::exception_ptr click_failure;
    // Declared after click and click_failure, so it is destroyed, and thereby joined, before them.
    // The early return on a failed score relies on this: it waits for the thread, which still
    // writes to both.
    std::jthread beside;
    if (!project.notes.empty() && render.threads != RenderThreads::One) {
        try {
            beside = std::jthread([&] {
                try {
                    click = click_clip(project, cancel);
                } catch (...) {
                    // An exception that left the thread's function would end the process, so it is
                    // carried over and rethrown after the join.
                    click_failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // Made after the score instead.
        }
    }
    ChannelClips clips;
    if (!project.notes.empty()) {
        auto score = render_notes(project, patch, cancel, false, render);
        if (!score) return std::unexpected(std::move(score.error()));
        clips.push_back({playback::MixerChannel::Score, std::move(*score)});
    }
    if (beside.joinable()) beside.join();
    if (click_failure) std::rethrow_exception(click_failure);
    // Empty only if no thread ran. A click that failed on the thread is a value holding an error,
    // so it is not tried again but returned below.
    if (!click) click = click_clip(project, cancel);
    if (!*click) return std::unexpected(std::move(click->error()));
    clips.push_back({playback::MixerChannel::Click, std::move(**click)});
    return clips;
}

// Puts the recordings that exist first, then the score and the click. With all three recordings
// and at least one note that makes five clips.
std::expected<ChannelClips, engine::EngineError> prepare_playback_sources(const project::Project& project,
                                                                  const pcm::RecordingSet& recordings,
                                                                  project::Patch patch, const CancelFlag* cancel,
                                                                  const OfflineRenderer& render) {
    ChannelClips clips;
    // Pointers into the caller's recordings, used only during this call. An absent recording gives
    // no entry at all.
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

// The single clip goes out on the Score channel, and no click is made for it.
std::expected<ChannelClips, engine::EngineError> prepare_audition(std::uint8_t pitch, std::uint8_t velocity,
                                                          project::Patch patch, const CancelFlag* cancel,
                                                          const OfflineRenderer& render) {
    auto clip = render_audition(pitch, velocity, patch, cancel, render);
    if (!clip) return std::unexpected(std::move(clip.error()));
    ChannelClips clips;
    clips.push_back({playback::MixerChannel::Score, std::move(*clip)});
    return clips;
}

}  // namespace velmora::sound
