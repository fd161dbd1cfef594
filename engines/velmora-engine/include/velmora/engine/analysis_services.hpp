#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/demix/separation.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/engine/analysis_pipeline.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/engine/piano_transcription.hpp"
#include "velmora/engine/recognize_chords.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/note_decoding.hpp"
#include "velmora/pitch/transcribed_note.hpp"
#include "velmora/project/project.hpp"

// The recording analysis: a decoded recording becomes a finished project. Every step outside
// the pipeline itself is one member of `AnalysisServices`, so the pipeline runs with fakes too.
namespace velmora::analysis {

using Notes = std::vector<pitch::TranscribedNote>;
using FractionProgress = std::function<void(float)>;

struct TempoEstimate {
    float bpm = 0.0f;
    float confidence = 0.0f;
};

// Each member fails with its own display text.
struct AnalysisServices {
    // Whether this build carries the model's identity; every model, unless told otherwise. A
    // song's road needs the stem model and the piano model, the piano-model pass the piano model
    // and the classifier.
    std::function<bool(Model model)> in_build = [](Model) { return true; };
    std::function<std::expected<OnnxRuntimeIdentity, engine::EngineError>()> locate_runtime;
    // The six-stem model, or the sentence about the local separation model.
    std::function<std::expected<std::filesystem::path, engine::EngineError>()> locate_stem_model;
    // Opens the separator on the model and runs it over the recording; the stem files are
    // written into `scratch`, which the caller owns.
    std::function<std::expected<demix::StemFileSet, engine::EngineError>(
        const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime, const pcm::AudioBuffer& recording,
        const std::filesystem::path& scratch, const demix::SeparationOptions& options)>
        separate;
    // One separated stem's audio, read back while the scratch folder still exists.
    std::function<std::expected<pcm::AudioBuffer, engine::EngineError>(const demix::StemFileSet& stems,
                                                               const demix::StemKind& kind)>
        load_stem;
    // The tempo of the mono analysis signal; any failure counts as no estimate. A set flag ends
    // the estimate early (the pipeline's next cancel point then stops).
    std::function<std::expected<TempoEstimate, engine::EngineError>(const pcm::AudioBuffer& mix, const CancelFlag& cancel)>
        estimate_tempo;
    std::function<std::optional<std::filesystem::path>()> locate_note_model;
    // The keyboard-take model's activations over the mix signal.
    std::function<std::expected<pitch::KeyActivations, engine::EngineError>(
        const std::filesystem::path& model, const OnnxRuntimeIdentity& runtime, const pcm::AudioBuffer& mix,
        const CancelFlag& cancel, const FractionProgress& progress)>
        run_note_model;
    std::function<std::expected<Notes, engine::EngineError>(const pitch::KeyActivations& activations,
                                                    const pitch::NoteDecodeParams& params, const CancelFlag& cancel)>
        decode_notes;
    std::function<std::expected<Notes, engine::EngineError>(Notes notes, const pitch::KeyActivations& activations)>
        refine_onsets;
    piano::PianoModels piano;
    // May replace the project's clock, end_tick and score_origin.
    std::function<std::expected<void, engine::EngineError>(project::Project& project, std::span<const pitch::TranscribedNote> notes,
                                                   const pcm::AudioBuffer& mix)>
        fit_clock;
    // The audio road of the harmony service (a song).
    std::function<std::expected<harmony::RecognizedHarmony, engine::EngineError>(const pcm::AudioBuffer& mix, const project::Project& project,
                                                           const CancelFlag& cancel)>
        recognize_chords;
    // The notes road of the harmony service (a keyboard take); sets the chords from the notes.
    std::function<void(project::Project& project)> chords_from_notes;
};

// The services of this build, with its model pins. Without the sound-event classifier or the
// piano model no stretch counts as piano.
const AnalysisServices& default_services();

// The analysis signal of a clip: the channels' mean, or the louder channel of a stereo source whose
// channels cancel in the mean, at 22,050 Hz.
std::expected<pcm::AudioBuffer, engine::EngineError> prepare_signal(const pcm::AudioBuffer& audio);

// The whole analysis on the calling thread, stopping at its cancel points with
// "Operation cancelled.". The set's original clip must be present.
std::expected<AnalysisResult, engine::EngineError> analyze_recording(pcm::RecordingSet recordings, std::string title,
                                                             AnalysisSettings settings, const CancelFlag& cancel,
                                                             engine::JobProgress& progress,
                                                             const AnalysisServices& services = default_services());

}  // namespace velmora::analysis
