#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/channel_clip.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/project/project.hpp"
#include "velmora/synth/engine/offline_render.hpp"

namespace velmora::sound {

// The threads one render runs on: the calling job's alone; beside it a "velmora-render" thread
// that renders the sources ahead of the master stage; or besides those "velmora-voices"
// helpers that render the sounding voices with the sources' thread, one per core beyond three
// (at most `most_voice_helpers`), and the parts of the patch chain before the last (the
// chain cut around its chorus and its reverb) each on a "velmora-render" thread of its own.
// With more than one, the click is made beside the score's render and the gain, the limit and
// the overview of a long render are shared by one thread per core. The samples are the same
// bits.
enum class RenderThreads : std::uint8_t { One, Two, All };
inline constexpr std::size_t most_voice_helpers = 9;

// The synthesizer's offline render.
using OfflineRender = std::function<std::expected<pcm::AudioBuffer, synth::OfflineRenderError>(
    float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
    const synth::OfflineRenderOptions& options, const CancelFlag* cancel)>;

// The synthesizer's offline render with the threads the steps around it use; tests hand in a
// fake render, which keeps every thread.
struct OfflineRenderer {
    template <class Render>
        requires std::constructible_from<OfflineRender, Render>
    OfflineRenderer(Render call, RenderThreads steps = RenderThreads::All) : render(std::move(call)), threads(steps) {}

    std::expected<pcm::AudioBuffer, synth::OfflineRenderError> operator()(
        float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
        const synth::OfflineRenderOptions& options, const CancelFlag* cancel) const {
        return render(rate, std::move(request), graph, options, cancel);
    }

    OfflineRender render;
    RenderThreads threads = RenderThreads::All;
};

// The voice helpers of `RenderThreads::All` on this machine.
std::size_t voice_helpers();

// `synth::EngineControl::render_offline` with the standard environment.
OfflineRenderer standard_renderer(RenderThreads threads = RenderThreads::All);

// The instrument of a patch: the piano, FM or subtractive model with its settings record.
synth::InstrumentSpec synth_settings(project::Patch patch);
// The patch's polyphony: Acoustic 48, Electric 44, Synth 40.
std::uint64_t patch_polyphony(project::Patch patch);

// The project's notes rendered at 44,100 Hz in stereo through the patch's insert chain: the
// score humanised and normalised, an audition played plainly at its patch's gain, both soft
// limited. Cancellation fails with "Operation cancelled."; a render failure with its text.
std::expected<pcm::AudioClip, engine::EngineError> render_notes(const project::Project& project, project::Patch patch,
                                                        const CancelFlag* cancel, bool audition,
                                                        const OfflineRenderer& render = standard_renderer());

// One note of 0.36 s: pitch clamped to 21..108, velocity to 1..127.
std::expected<pcm::AudioClip, engine::EngineError> render_audition(std::uint8_t pitch, std::uint8_t velocity,
                                                           project::Patch patch, const CancelFlag* cancel,
                                                           const OfflineRenderer& render = standard_renderer());

// The rendered score on the score channel when the project has notes, then the click on the
// click channel.
std::expected<ChannelClips, engine::EngineError> render_project(const project::Project& project, project::Patch patch,
                                                        const CancelFlag* cancel,
                                                        const OfflineRenderer& render = standard_renderer());

// The recordings present (original, keyboard stem, backing; shared, not copied), then the
// clips of `render_project`. A failure drops them all.
std::expected<ChannelClips, engine::EngineError> prepare_playback_sources(const project::Project& project,
                                                                  const pcm::RecordingSet& recordings,
                                                                  project::Patch patch, const CancelFlag* cancel,
                                                                  const OfflineRenderer& render = standard_renderer());

// The audition of one note as the single clip on the score channel.
std::expected<ChannelClips, engine::EngineError> prepare_audition(std::uint8_t pitch, std::uint8_t velocity,
                                                          project::Patch patch, const CancelFlag* cancel,
                                                          const OfflineRenderer& render = standard_renderer());

}  // namespace velmora::sound
