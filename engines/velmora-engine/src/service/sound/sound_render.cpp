// The offline render of the score and of an audition through the built-in synthesizer.
#include "velmora/engine/sound_render.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "velmora/base/parallelism.hpp"
#include "velmora/base/tracked_thread.hpp"
#include "velmora/engine/playback_instrument.hpp"
#include "velmora/engine/sound_notes.hpp"

namespace velmora::sound {

namespace {

// 64 voices for every patch: with 48 the budget would drop the piano's note-ons once 48 voices
// ring (releases included) instead of letting its own pool steal.
constexpr std::uint64_t voice_limit = 64;
constexpr float master_gain = 0.88f;

// A render that fails once its flag is set was stopped by it; any other failure is the
// synthesizer's own.
engine::EngineError render_failure(const synth::OfflineRenderError& error, const CancelFlag* cancel) {
    if (cancel != nullptr && cancel->is_cancelled()) return engine::EngineError::cancelled();
    const engine::ErrorKind kind = error.code == synth::OfflineRenderErrorCode::AllocationFailed
                                       ? engine::ErrorKind::LimitsExceeded
                                       : engine::ErrorKind::Internal;
    return {kind, synth::message(error)};
}

// The threads of the passes over a finished render: one per core.
std::size_t level_threads() { return base::usable_cores(); }

// Matches the callback that from_audio takes. The context must point to a double, as render_notes
// passes it. Each sample is handled without its neighbours, so the buffer may be split between
// threads anywhere. The gain comes first, so the limiter sees the final level.
void apply_gain_and_limit(void* context, std::span<float> samples) {
    const double gain = *static_cast<const double*>(context);
    for (float& x : samples) x = soft_limit(static_cast<float>(x * gain));
}

}  // namespace

// Leaves three cores free: eight cores give five helpers, subject to the cap. The test comes
// before the subtraction because the count is unsigned and would wrap on a small machine.
std::size_t voice_helpers() {
    const unsigned cores = base::usable_cores();
    return std::min<std::size_t>(cores > 3 ? cores - 3 : 0, most_voice_helpers);
}

// The returned value carries threads next to the function, because render_project and render_notes
// read it to decide on their own threads. With One no thread hooks are set, All sets both kinds,
// and any other value sets only the render thread hook.
OfflineRenderer standard_renderer(RenderThreads threads) {
    return {[threads](float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
                     const synth::OfflineRenderOptions& options, const CancelFlag* cancel) {
        synth::OfflineRenderEnvironment environment;
        if (threads != RenderThreads::One) {
            environment.start_thread = [](std::move_only_function<void()> body) {
                return !base::start_tracked_thread("velmora-render", std::move(body));
            };
        }
        if (threads == RenderThreads::All) {
            environment.voice_helpers = voice_helpers();
            environment.cut_master_graph = true;
            environment.start_voice_thread = [](std::move_only_function<void()> body) {
                return !base::start_tracked_thread("velmora-voices", std::move(body));
            };
        }
        return synth::EngineControl::render_offline(rate, std::move(request), graph, options, cancel, environment);
    },
            threads};
}

// Model and settings are set as a pair, since the settings belong to that model. A value outside
// the enum leaves the default spec.
synth::InstrumentSpec synth_settings(project::Patch patch) {
    synth::InstrumentSpec spec;
    switch (patch) {
        case project::Patch::Acoustic:
            spec.model = synth::InstrumentModel::Piano;
            spec.settings = synth::acoustic_piano_settings;
            break;
        case project::Patch::Electric:
            spec.model = synth::InstrumentModel::Fm;
            spec.settings = synth::electric_fm_settings;
            break;
        case project::Patch::Synth:
            spec.model = synth::InstrumentModel::Subtractive;
            spec.settings = synth::synth_subtractive_settings;
            break;
    }
    return spec;
}

std::uint64_t patch_polyphony(project::Patch patch) {
    switch (patch) {
        case project::Patch::Acoustic: return synth::acoustic_piano_polyphony;
        case project::Patch::Electric: return synth::electric_fm_polyphony;
        case project::Patch::Synth: return synth::synth_subtractive_polyphony;
    }
    return 0;
}

// Turns project notes into synthesizer notes, renders them as a single track through the patch's
// effect chain, then trims, levels and limits the result. Score and audition share this path and
// differ in note shaping, tail length and gain. Cancellation is checked before the work, during
// humanise and after the render.
std::expected<pcm::AudioClip, engine::EngineError> render_notes(const project::Project& project, project::Patch patch,
                                                        const CancelFlag* cancel, bool audition,
                                                        const OfflineRenderer& render) {
    if (auto c = engine::check_cancel(cancel); !c) return std::unexpected(c.error());
    const std::vector<TimedNote> timed = timed_notes(project);
    std::vector<SynthNote> notes;
    if (audition) {
        notes = plain_notes(timed);
    } else {
        const std::uint64_t end = frame_of(project.clock.seconds_at_tick(project.end_tick));
        auto humanised = humanise(timed, chord_spans(project), end, cancel);
        if (!humanised) return std::unexpected(humanised.error());
        notes = std::move(*humanised);
    }
    // The prepared list also yields the content end frame, which goes into the track beside the
    // notes.
    synth::PreparedNotes prepared = synth::NoteList::prepare(std::move(notes));

    // Seconds kept after the project's end, so that releases and reverb can fade. t is the full
    // length of the clip.
    const double tail = audition ? 0.55 : 1.35;
    const double t = project.clock.seconds_at_tick(project.end_tick) + tail;
    synth::EngineRequest request;
    request.initial_action = synth::PlaybackAction::loop_off();
    synth::TrackSpec track;
    track.instrument = synth_settings(patch);
    track.polyphony = patch_polyphony(patch);
    track.notes = std::move(prepared.notes);
    track.content_end_frame = prepared.content_end_frame;
    track.gain = 1.0f;
    request.tracks.push_back(std::move(track));
    request.voice_limit = voice_limit;
    request.master_gain = master_gain;
    // The last value is half a second more than the clip keeps; the resize below brings the
    // samples to the length of t.
    const synth::OfflineRenderOptions options{512, static_cast<float>(tail), static_cast<float>(t + 0.5)};
    auto rendered = render(static_cast<float>(sound_rate), std::move(request),
                           PlaybackInstrument::effect_chain(patch), options, cancel);
    if (!rendered) return std::unexpected(render_failure(rendered.error(), cancel));
    // A flag set late may not have made the render fail, so it is checked again before the passes
    // over the samples.
    if (auto c = engine::check_cancel(cancel); !c) return std::unexpected(c.error());

    pcm::AudioBuffer out;
    out.layout = pcm::ChannelLayout::stereo();
    out.sample_rate = sound_rate;
    out.samples = std::move(rendered->samples);
    // Two samples per frame, left and right interleaved. A longer render is cut, a shorter one is
    // filled up with silence.
    out.samples.resize(2 * frame_of(t), 0.0f);
    // An audition takes a fixed gain per patch, so a soft key stays softer than a hard one;
    // normalising would pull both towards the same level. It must be a double, since its address
    // is read as one.
    double gain = audition ? audition_gain(patch) : normalisation_gain(out.samples);
    // The gain and the limit go sample by sample, so the overview's threads take them too.
    const std::size_t threads = render.threads == RenderThreads::One ? 1 : level_threads();
    return pcm::WaveformOverview::from_audio(std::move(out), threads, &apply_gain_and_limit, &gain);
}

// Makes a throwaway project holding one note and sends it down the same path as a score.
std::expected<pcm::AudioClip, engine::EngineError> render_audition(std::uint8_t pitch, std::uint8_t velocity,
                                                           project::Patch patch, const CancelFlag* cancel,
                                                           const OfflineRenderer& render) {
    project::Project p = project::Project::create("Audition");
    // The length is given in seconds but notes are stored in ticks, so it is converted with the
    // new project's own clock. Should it come out as 0, the note below still gets one tick.
    const auto end = p.clock.try_tick_at_seconds(0.36);
    if (!end) return engine::fail(engine::ErrorKind::Internal, "the audition length has no tick");
    p.end_tick = *end;
    project::Note note;
    note.start = 0;
    note.end = std::max<std::uint64_t>(*end, 1);
    note.pitch = std::clamp<std::uint8_t>(pitch, project::lowest_pitch, project::highest_pitch);
    note.velocity = std::clamp<std::uint8_t>(velocity, 1, 127);
    note.hand = project::Hand::Right;
    (void)p.add_note(note);
    return render_notes(p, patch, cancel, true, render);
}

}  // namespace velmora::sound
