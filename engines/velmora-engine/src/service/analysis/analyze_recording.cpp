/*
 * Turns a recording into a project with a clock, notes, chords and a key, and returns it with the
 * audio clips it was made from. The steps run in a fixed order: optional split into keyboard and
 * backing, mono analysis signal, tempo, notes, clock fit, note placement, then chords. Whether the
 * split left a keyboard clip decides both how notes are recognised and where chords come from.
 * Models and estimators are reached through the AnalysisServices table, and failures travel back
 * as std::expected values. One cancel flag and one progress object are shared by the steps, and
 * the flag is polled between them.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "analysis_steps.hpp"
#include "infra/errors/core_errors.hpp"
#include "stem_separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/pcm/pcm_error.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/resample/rate_converter.hpp"

namespace velmora::analysis {
namespace {

using engine::stage::chords_and_key;
using engine::stage::isolating_keyboard;
using engine::stage::recognising_notes;

using engine::EngineError;
using engine::ErrorKind;

std::unexpected<EngineError> failed(EngineError error) { return std::unexpected(std::move(error)); }

// The models an analysis went without because this build carries no identity for them.
class ModelsLeftOut {
public:
    explicit ModelsLeftOut(const AnalysisServices& services) : services_(services) {}

    bool in_build(Model model) const { return services_.in_build(model); }
    // Sets a flag rather than appending, so noting the same model twice still lists it once.
    void note(Model model) { left_out_[static_cast<std::size_t>(model)] = true; }
    void note_if_absent(Model model) {
        if (!in_build(model)) note(model);
    }
    // The list comes out in the numeric order of Model, not in the order of noting: noting value 3
    // and then value 1 gives 1, 3.
    std::vector<Model> list() const {
        std::vector<Model> models;
        for (std::size_t i = 0; i < left_out_.size(); ++i) {
            if (left_out_[i]) models.push_back(static_cast<Model>(i));
        }
        return models;
    }

private:
    // Held by reference, so the services must outlive this object.
    const AnalysisServices& services_;
    // Indexed directly by the numeric value of Model without a bounds check, so the size has to
    // stay above the largest enumerator.
    std::array<bool, 5> left_out_{};
};

// The job hands its flag over as const; the separator keeps a shared reference to register its
// waiter, which leaves the flag's state alone. Every flag is made shared by `CancelFlag::create`.
std::shared_ptr<CancelFlag> shared_flag(const CancelFlag& cancel) {
    // shared_from_this throws std::bad_weak_ptr for a flag that no shared_ptr owns, so a flag
    // living on the stack cannot be used here.
    return std::const_pointer_cast<CancelFlag>(cancel.shared_from_this());
}

// The backing is cut or padded to the keyboard stem's sample count and has its sample rate, so
// both clips run over the same stretch of time.
struct SeparatedClips {
    pcm::AudioClip keyboard;
    pcm::AudioClip backing;
};

// Separation and backing subtraction of a song. The scratch folder lives only as long as the
// separator's files are needed.
std::expected<SeparatedClips, engine::EngineError> separate_song(const pcm::AudioBuffer& recording,
                                                         const OnnxRuntimeIdentity& runtime, const CancelFlag& cancel,
                                                         engine::JobProgress& progress,
                                                         const AnalysisServices& services) {
    progress.set(isolating_keyboard, 0.05f);
    auto model = services.locate_stem_model();
    if (!model) return failed(std::move(model.error()));

    // Declared outside the block because the decoded samples must survive it. The stem files lie
    // in the scratch folder, so loading has to finish inside the block.
    pcm::AudioBuffer stem;
    {
        auto scratch = separation::ScratchFolder::create();
        if (!scratch) return failed(std::move(scratch.error()));
        demix::SeparationOptions options;
        options.output_sample_rate = 44'100;
        options.mode = demix::SeparationMode::SixStemExperimental;
        options.cancel = shared_flag(cancel);
        options.progress = [&progress](const demix::SeparationProgress& p) {
            // Maps the separator's fraction 0 to 1 onto 0.05 to 0.44, just under the 0.45 at which
            // note recognition starts; a fraction of 0.5 shows as 0.245.
            progress.set(isolating_keyboard, 0.05f + 0.39f * p.fraction);
        };
        auto stems = services.separate(*model, runtime, recording, scratch->path(), options);
        if (!stems) return failed(std::move(stems.error()));
        const demix::StemKind piano = demix::StemKind::Piano;
        // Checked before loading, so a result without a piano stem is reported as StemNotFound
        // with the stem's name.
        const bool present = std::any_of(stems->files.begin(), stems->files.end(),
                                         [&](const demix::StemFile& f) { return f.kind == piano; });
        if (!present) {
            return failed(engine::error_of(
                demix::SeparationError::with_text(demix::SeparationErrorCode::StemNotFound, demix::to_string(piano))));
        }
        auto loaded = services.load_stem(*stems, piano);
        if (!loaded) return failed(std::move(loaded.error()));
        // Interleaved like the backing below, because the subtraction pairs the two sample arrays
        // by position.
        stem = std::move(*loaded).into_interleaved();
    }

    // The recording is converted to the stem's sample rate in a copy; the original clip keeps its
    // own rate and layout.
    auto copy = recording.conformed(pcm::AudioTarget{pcm::ChannelLayout::stereo(), stem.sample_rate},
                                    resample::sinc_rate_converter());
    if (!copy) return failed(engine::error_of(copy.error()));
    pcm::AudioBuffer backing = std::move(*copy).into_interleaved();
    // Rate conversion can end a few samples before or after the stem. Equal lengths are forced
    // here: with 88,200 stem samples and 88,190 in the copy, ten zeros are added, and a longer
    // copy loses its tail.
    backing.samples.resize(stem.samples.size(), 0.0f);
    if (auto ok = subtract_backing(backing.samples, stem.samples, cancel); !ok) return failed(std::move(ok.error()));
    return SeparatedClips{pcm::WaveformOverview::from_audio(std::move(stem)),
                          pcm::WaveformOverview::from_audio(std::move(backing))};
}

// The keyboard take's notes: the note model, onset refinement and the piano service's mix pass.
std::expected<Notes, engine::EngineError> transcribe_take(const pcm::AudioBuffer& mix, const OnnxRuntimeIdentity& runtime,
                                                  float sensitivity, const CancelFlag& cancel,
                                                  engine::JobProgress& progress, const AnalysisServices& services) {
    const auto model = services.locate_note_model();
    // The lookup serves only as a yes or no here; a missing model gets this fixed message.
    if (!model) return engine::fail(ErrorKind::ModelUnavailable, "Note recognition requires the local note model.");
    auto activations = services.run_note_model(*model, runtime, mix, cancel, [&progress](float x) {
        // Maps the model's own 0 to 1 onto 0.45 to 0.53, so 0.5 shows as 0.49. The same progress
        // object then goes on to piano::refine_take.
        progress.set(recognising_notes, 0.45f + 0.08f * x);
    });
    if (!activations) return failed(std::move(activations.error()));
    auto notes = services.decode_notes(*activations, take_decode_params(sensitivity), cancel);
    if (!notes) return failed(std::move(notes.error()));
    // The activations are read a second time here, after decoding, so they must not be moved into
    // decode_notes.
    auto refined = services.refine_onsets(std::move(*notes), *activations);
    if (!refined) return failed(std::move(refined.error()));
    return piano::refine_take(mix, std::move(*refined), runtime, sensitivity, cancel, progress, services.piano);
}

}  // namespace

// Takes the recordings by value and reads only the original from them. The runtime is located
// first, so a missing runtime is reported before missing audio. An error from a step ends the run
// with no partial result, except a failed tempo estimate, which is left to clock_bpm.
std::expected<AnalysisResult, engine::EngineError> analyze_recording(pcm::RecordingSet recordings, std::string title,
                                                             AnalysisSettings settings, const CancelFlag& cancel,
                                                             engine::JobProgress& progress,
                                                             const AnalysisServices& services) {
    auto runtime = services.locate_runtime();
    if (!runtime) return failed(std::move(runtime.error()));

    if (!recordings.original) return engine::fail(ErrorKind::InputUnreadable, "The recording has no audio to analyse.");
    ModelsLeftOut left_out(services);
    // A song's road needs the stem model and the piano model; a build without either reads the
    // song as a keyboard take. The piano-model pass needs the piano model and the classifier.
    const bool separate = settings.separate && left_out.in_build(Model::StemModel) &&
                          left_out.in_build(Model::PianoModel);
    // The stem model counts as left out only when separation was asked for, while the two models
    // below are noted on either road. A take analysed with separation off therefore never lists
    // the stem model.
    if (settings.separate) left_out.note_if_absent(Model::StemModel);
    left_out.note_if_absent(Model::PianoModel);
    left_out.note_if_absent(Model::SoundEvents);
    pcm::RecordingSet working;
    // Only the original moves on. Clearing the argument drops any keyboard or backing clip that
    // came with it, so those in the result can only be from this run.
    working.original = *recordings.original;
    recordings = {};
    // Refers into working, which must keep its original clip until the duration has been read;
    // working is moved away only in the return statement.
    const pcm::AudioClip& original = *working.original;

    if (separate) {
        auto clips = separate_song(*original.audio(), *runtime, cancel, progress, services);
        if (!clips) return failed(std::move(clips.error()));
        working.keyboard = std::move(clips->keyboard);
        working.backing = std::move(clips->backing);
    }
    if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));

    // Besides the points between the steps, the flag is checked after each whole-signal step that
    // cannot stop on its own, so a cancellation never waits for more than one of them.
    auto mix = prepare_signal(*original.audio());
    if (!mix) return failed(std::move(mix.error()));
    if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));
    const double seconds = original.duration_seconds().second;

    // The whole expected goes to clock_bpm, so a failed estimate does not return here. The check
    // that follows is what ends the run if the estimate stopped because of a cancellation.
    const float bpm = clock_bpm(services.estimate_tempo(*mix, cancel));
    if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));
    project::Project project = project::Project::create(std::move(title));
    project.clock = project::ClockData::with_tempo(bpm, 4, 4);
    // Converted through the clock, so the clock has to be set first.
    project.end_tick = recording_end_tick(project.clock, seconds);
    // A split outside the pitch range is pulled to the nearer limit instead of being refused.
    project.split = std::clamp<std::uint8_t>(settings.split, project::lowest_pitch, project::highest_pitch);

    progress.set(recognising_notes, 0.45f);
    std::expected<Notes, engine::EngineError> notes;
    // A failed separation has already returned, so a missing clip means the recording is read as a
    // keyboard take. With a clip, mix and stem both pass through prepare_signal and reach the
    // transcriber as mono at the same rate.
    if (working.keyboard) {
        auto stem = prepare_signal(*working.keyboard->audio());
        if (!stem) return failed(std::move(stem.error()));
        if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));
        notes = piano::transcribe(*mix, *stem, *runtime, settings.sensitivity, cancel, progress, services.piano);
    } else {
        notes = transcribe_take(*mix, *runtime, settings.sensitivity, cancel, progress, services);
    }
    if (!notes) return failed(std::move(notes.error()));

    // Uses the note count as recognised, before placing and normalising can change it. The verdict
    // is only reported and does not alter the steps below.
    const bool weak = weak_keyboard_stem(working.keyboard.has_value(), notes->size(), seconds);

    // May replace the clock, so it has to run before notes are placed; ticks computed with the
    // earlier clock would no longer match their times.
    if (auto ok = services.fit_clock(project, *notes, *mix); !ok) return failed(std::move(ok.error()));
    // A fitted clock converts the same duration to a new end tick, which keeps to the limit too.
    project.end_tick = end_tick_within_limit(project.clock, project.end_tick, seconds);

    place_notes(project, *notes);
    project.normalize_notes();
    // The project was built here and not read from the user, so a failed validation is reported as
    // Internal.
    if (auto valid = project.validate(); !valid) return failed(engine::error_of(valid.error(), ErrorKind::Internal));

    if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));
    progress.set(chords_and_key, 0.85f);

    // With a separated stem the chords are heard in the full mix, backing included. For a keyboard
    // take they are derived from the notes already placed in the project, so this must follow
    // place_notes and normalize_notes.
    if (working.keyboard) {
        auto harmony = services.recognize_chords(*mix, project, cancel);
        if (!harmony) return failed(std::move(harmony.error()));
        project.chords = std::move(harmony->chords);
        project.key = harmony->key;
        // Noted only on this road, since the other one does not use the chord model.
        if (harmony->chord_model_not_in_build) left_out.note(Model::ChordModel);
    } else {
        services.chords_from_notes(project);
    }

    if (auto ok = engine::check_cancel(cancel); !ok) return failed(std::move(ok.error()));
    // The earlier validation ran before chords and key were filled in, so the finished project is
    // checked again.
    if (auto valid = project.validate(); !valid) return failed(engine::error_of(valid.error(), ErrorKind::Internal));
    progress.set(chords_and_key, 1.0f);

    // The list is read last because the chord step can still add to it.
    return AnalysisResult{std::move(project), std::move(working), weak, left_out.list()};
}

}  // namespace velmora::analysis
