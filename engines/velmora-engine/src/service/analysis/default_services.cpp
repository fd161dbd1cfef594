// The analysis services of this build. Each member is wired to its component here as that
// component joins the engine; a step that is missing fails with "{step} is not available yet.".
#include <memory>

#include "stem_separation.hpp"
#include "velmora/bpm/tempo.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/chords_from_notes.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/pitch/basic_pitch_run.hpp"
#include "velmora/pitch/note_decoding.hpp"

namespace velmora::analysis {
namespace {

std::unexpected<std::string> not_available(std::string_view step) {
    return std::unexpected(std::string(step) + " is not available yet.");
}

// The job hands its flag over as const; the model runs register a waiter on it, which leaves its
// state alone. Every flag is made by `CancelFlag::create`, so none is a const object.
CancelFlag& waitable(const CancelFlag& cancel) { return const_cast<CancelFlag&>(cancel); }

}  // namespace

const AnalysisServices& default_services() {
    static const AnalysisServices services{
        .locate_runtime = []() -> std::expected<OnnxRuntimeIdentity, std::string> {
            auto runtime = resources::find_onnx_runtime();
            if (!runtime) return std::unexpected(message(runtime.error()));
            return std::move(*runtime);
        },
        .locate_stem_model = [] { return resources::find_stem_model(); },
        .separate = [](const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime,
                       const pcm::AudioBuffer& recording, const std::filesystem::path& scratch,
                       const demix::SeparationOptions& options) -> std::expected<demix::StemFileSet, std::string> {
            auto separator = separation::open_separator(model, runtime, options);
            if (!separator) return std::unexpected(std::move(separator.error()));
            return separation::run_streaming_separator(separation::model_run(std::move(*separator)), recording,
                                                       scratch, options);
        },
        .load_stem = [](const demix::StemFileSet& stems,
                        const demix::StemKind& kind) -> std::expected<pcm::AudioBuffer, std::string> {
            auto stem = demix::universal::decode_stem(stems, kind);
            if (!stem) return std::unexpected(message(stem.error()));
            return std::move(stem->audio);
        },
        .estimate_tempo = [](const pcm::AudioBuffer& mix) -> std::expected<TempoEstimate, std::string> {
            auto estimate = tempo::analyze(mix.samples, mix.sample_rate, tempo::TempoRange{60.0f, 168.0f});
            if (!estimate) return std::unexpected(message(estimate.error()));
            return TempoEstimate{estimate->bpm, estimate->confidence};
        },
        .locate_note_model = [] { return resources::find_note_model(); },
        .run_note_model = [](const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime,
                             const pcm::AudioBuffer& mix, const CancelFlag& cancel,
                             const FractionProgress& progress) -> std::expected<pitch::KeyActivations, std::string> {
            auto session = pitch::basic_pitch::open_session(model, runtime);
            if (!session) return std::unexpected(message(session.error()));
            auto activations = pitch::basic_pitch::transcribe(*session, mix, waitable(cancel), progress);
            if (!activations) return std::unexpected(message(activations.error()));
            return std::move(*activations);
        },
        .decode_notes = [](const pitch::KeyActivations& activations, const pitch::NoteDecodeParams& params,
                           const CancelFlag& cancel) -> std::expected<Notes, std::string> {
            auto notes = pitch::basic_pitch::decode_notes(activations, params, &cancel);
            if (!notes) return std::unexpected(message(notes.error()));
            return std::move(*notes);
        },
        // attacks::refine_onsets(std::move(notes), activations)
        .refine_onsets = [](Notes, const pitch::KeyActivations&) -> std::expected<Notes, std::string> {
            return not_available("Onset refinement");
        },
        .piano =
            {
                // Not part of this build: no stretch counts as piano. Once built in:
                // pitch::audioset::score_classes(audio, runtime, waitable(cancel)).
                .classify = [](const pcm::AudioBuffer&, const OnnxRuntimeIdentity&,
                               const CancelFlag&) -> std::expected<piano::PianoMask, std::string> {
                    return piano::PianoMask{};
                },
                // pitch::piano_model::infer(audio, runtime, onset_threshold, waitable(cancel), progress)
                .infer = [](const pcm::AudioBuffer&, const OnnxRuntimeIdentity&, float, const CancelFlag&,
                            const std::function<void(float)>&) -> std::expected<Notes, std::string> {
                    return not_available("Piano transcription");
                },
            },
        // rhythm::fit_clock(project, notes, mix)
        .fit_clock = [](project::Project&, std::span<const pitch::TranscribedNote>,
                        const pcm::AudioBuffer&) -> std::expected<void, std::string> {
            return not_available("Clock fitting");
        },
        // harmony::recognize_chords(mix, project, cancel)
        .recognize_chords = [](const pcm::AudioBuffer&, const project::Project&,
                               const CancelFlag&) -> std::expected<ChordsAndKey, std::string> {
            return not_available("Chord recognition");
        },
        .chords_from_notes = [](project::Project& project) { harmony::chords_from_notes(project); },
    };
    return services;
}

}  // namespace velmora::analysis
