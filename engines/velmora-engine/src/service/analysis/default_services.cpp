// The analysis services of this build, each wired to its component.
#include <memory>

#include "infra/errors/core_errors.hpp"
#include "stem_separation.hpp"
#include "velmora/bpm/tempo.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/attacks.hpp"
#include "velmora/engine/rhythm.hpp"
#include "velmora/pitch/piano_model.hpp"
#include "velmora/pitch/sound_events.hpp"
#include "velmora/engine/chords_from_notes.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/pitch/basic_pitch_run.hpp"
#include "velmora/pitch/note_decoding.hpp"

namespace velmora::analysis {
namespace {

// The job hands its flag over as const; the model runs register a waiter on it, which leaves its
// state alone. Every flag is made by `CancelFlag::create`, so none is a const object.
CancelFlag& waitable(const CancelFlag& cancel) { return const_cast<CancelFlag&>(cancel); }

}  // namespace

// Returns one table shared by all callers, built on the first call; C++ makes that initialisation
// safe under concurrent first calls. The entries capture nothing and keep no model between calls:
// separate and run_note_model open theirs each time. Component errors are turned into EngineError
// here, so the analysis handles a single error type.
const AnalysisServices& default_services() {
    // Designated initialisers must follow the order in which AnalysisServices declares its
    // members, so an entry cannot be moved on its own.
    static const AnalysisServices services{
        .in_build = [](Model model) { return ModelPins::built_in().in_build(model); },
        .locate_runtime = []() -> std::expected<OnnxRuntimeIdentity, engine::EngineError> {
            auto runtime = resources::find_onnx_runtime();
            if (!runtime) return std::unexpected(engine::error_of(runtime.error()));
            return std::move(*runtime);
        },
        .locate_stem_model = []() -> std::expected<std::filesystem::path, engine::EngineError> {
            auto model = resources::find_stem_model();
            // Whatever kept the stem model from being found, the kind is ModelUnavailable and the
            // finder's own text becomes the message.
            if (!model) return engine::fail(engine::ErrorKind::ModelUnavailable, std::move(model.error()));
            return std::move(*model);
        },
        .separate = [](const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime,
                       const pcm::AudioBuffer& recording, const std::filesystem::path& scratch,
                       const demix::SeparationOptions& options) -> std::expected<demix::StemFileSet, engine::EngineError> {
            // The same options serve twice: they are checked and used to verify the model here,
            // then steer the run below.
            auto separator = separation::open_separator(model, runtime, options);
            if (!separator) return std::unexpected(std::move(separator.error()));
            // The separator moves into the run, a temporary that lives until this call returns, so
            // the model is not kept for the next recording.
            return separation::run_streaming_separator(separation::model_run(std::move(*separator)), recording,
                                                       scratch, options);
        },
        .load_stem = [](const demix::StemFileSet& stems,
                        const demix::StemKind& kind) -> std::expected<pcm::AudioBuffer, engine::EngineError> {
            // Decodes from the files the separator wrote, so the caller must keep its scratch
            // folder alive until this returns.
            auto stem = demix::universal::decode_stem(stems, kind);
            if (!stem) return std::unexpected(engine::error_of(stem.error()));
            return std::move(stem->audio);
        },
        .estimate_tempo = [](const pcm::AudioBuffer& mix,
                             const CancelFlag& cancel) -> std::expected<TempoEstimate, engine::EngineError> {
            // Only samples and a rate are passed, with no channel count, so the mix must already
            // be mono, as prepare_signal leaves it. The search is given the range 60 to 168 BPM.
            auto estimate = tempo::analyze(mix.samples, mix.sample_rate, tempo::TempoRange{60.0f, 168.0f}, &cancel);
            if (!estimate) return std::unexpected(engine::error_of(estimate.error()));
            return TempoEstimate{estimate->bpm, estimate->confidence};
        },
        .locate_note_model = [] { return resources::find_note_model(); },
        .run_note_model = [](const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime,
                             const pcm::AudioBuffer& mix, const CancelFlag& cancel,
                             const FractionProgress& progress) -> std::expected<pitch::KeyActivations, engine::EngineError> {
            // The session is local, so it closes at the end of this call, before the notes are
            // decoded from the activations.
            auto session = pitch::basic_pitch::open_session(model, runtime);
            if (!session) return std::unexpected(engine::error_of(session.error()));
            // The run needs a mutable flag to register its waiter, hence the cast, which decoding
            // below does without.
            auto activations = pitch::basic_pitch::transcribe(*session, mix, waitable(cancel), progress);
            if (!activations) return std::unexpected(engine::error_of(activations.error()));
            return std::move(*activations);
        },
        .decode_notes = [](const pitch::KeyActivations& activations, const pitch::NoteDecodeParams& params,
                           const CancelFlag& cancel) -> std::expected<Notes, engine::EngineError> {
            auto notes = pitch::basic_pitch::decode_notes(activations, params, &cancel);
            if (!notes) return std::unexpected(engine::error_of(notes.error()));
            return std::move(*notes);
        },
        .refine_onsets = [](Notes notes, const pitch::KeyActivations& activations) -> std::expected<Notes, engine::EngineError> {
            // The refinement returns a plain vector and reports no error, so this entry always
            // succeeds; the expected is there to fit the table.
            return attacks::refine_onsets(std::move(notes), activations);
        },
        .piano =
            {
                // A build without the classifier hears no piano anywhere, and one without the
                // piano model has nothing to transcribe a piano passage with: either way a
                // keyboard take keeps its note model's notes and the piano model never runs.
                .classify = [](const pcm::AudioBuffer& audio, const OnnxRuntimeIdentity& runtime,
                               const CancelFlag& cancel) -> std::expected<piano::PianoMask, engine::EngineError> {
                    // Both models are tested because the mask is only useful when the piano model
                    // can act on it. The empty mask is a success, so a build lacking either one
                    // still completes its analysis.
                    const ModelPins& pins = ModelPins::built_in();
                    if (!pins.in_build(Model::SoundEvents) || !pins.in_build(Model::PianoModel)) {
                        return piano::PianoMask{};
                    }
                    // Reached only when both models are in the build; from here a failure is a
                    // real error and goes to the caller instead of becoming an empty mask.
                    auto mask = pitch::audioset::score_classes(audio, runtime, waitable(cancel));
                    if (!mask) return std::unexpected(engine::error_of(mask.error()));
                    return std::move(*mask);
                },
                .infer = [](const pcm::AudioBuffer& audio, const OnnxRuntimeIdentity& runtime, float onset_threshold,
                            const CancelFlag& cancel,
                            const std::function<void(float)>& progress) -> std::expected<Notes, engine::EngineError> {
                    // Does not repeat the build check, so callers must keep a build without the
                    // piano model away from it. A song gets here only after analyze_recording has
                    // found that model in the build, and a take depends on the mask from classify.
                    auto notes = pitch::piano_model::infer(audio, runtime, onset_threshold, waitable(cancel), progress);
                    if (!notes) return std::unexpected(engine::error_of(notes.error()));
                    return std::move(*notes);
                },
            },
        .fit_clock = [](project::Project& project, std::span<const pitch::TranscribedNote> notes,
                        const pcm::AudioBuffer& mix) -> std::expected<void, engine::EngineError> {
            // Changes the project's clock in place and has no failure to report, so success is
            // returned unconditionally.
            rhythm::fit_clock(project, notes, mix);
            return {};
        },
        .recognize_chords = [](const pcm::AudioBuffer& mix, const project::Project& project,
                               const CancelFlag& cancel) { return harmony::recognize_chords(mix, project, cancel); },
        .chords_from_notes = [](project::Project& project) { harmony::chords_from_notes(project); },
    };
    return services;
}

}  // namespace velmora::analysis
