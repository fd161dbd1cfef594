#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/sound_events.hpp"
#include "velmora/pitch/transcribed_note.hpp"

// The piano transcription service: which notes of a recording are piano notes, judged by evidence
// between the separated keyboard stem and the rest of the mix, with the classifier's piano mask.
// Signals are the analysis signal: mono, 22,050 Hz.
namespace velmora::piano {

// The classifier's passage mask: one byte per frame of 480 ms, 1 where a piano is heard.
using PianoMask = pitch::PianoPassageMask;

// The user's sensitivity clamped to 0..1; one that is not a number counts as the neutral 0.5.
float clamp_sensitivity(float sensitivity);

// The sound-event classifier over a mono signal; fails with the model error's text.
using ClassifyPiano = std::function<std::expected<PianoMask, engine::EngineError>(
    const pcm::AudioBuffer& audio, const OnnxRuntimeIdentity& runtime, const CancelFlag& cancel)>;

// The high-resolution piano model over a mono signal with an onset threshold 0..1; `progress`
// receives the model's own fraction 0..1. Fails with the model error's text.
using InferPianoNotes = std::function<std::expected<std::vector<pitch::TranscribedNote>, engine::EngineError>(
    const pcm::AudioBuffer& audio, const OnnxRuntimeIdentity& runtime, float onset_threshold,
    const CancelFlag& cancel, const std::function<void(float)>& progress)>;

// The two models the service runs.
struct PianoModels {
    ClassifyPiano classify;
    InferPianoNotes infer;
};

// Classifier frame of a note starting at `start_ms`: floor(max(start_ms - 240, 0) / 480).
std::uint64_t mask_frame(std::uint64_t start_ms);
// Whether that frame is piano; frames at or past the mask's end are not.
bool in_piano_frame(const PianoMask& mask, std::uint64_t start_ms);

// A song: the stem pass over the separated keyboard stem, then the mix pass.
std::expected<std::vector<pitch::TranscribedNote>, engine::EngineError> transcribe(
    const pcm::AudioBuffer& mix, const pcm::AudioBuffer& stem, const OnnxRuntimeIdentity& runtime,
    float sensitivity, const CancelFlag& cancel, engine::JobProgress& progress, const PianoModels& models);

// A keyboard take: the take's notes go to the mix pass as confirmed notes.
std::expected<std::vector<pitch::TranscribedNote>, engine::EngineError> refine_take(
    const pcm::AudioBuffer& mix, std::vector<pitch::TranscribedNote> notes, const OnnxRuntimeIdentity& runtime,
    float sensitivity, const CancelFlag& cancel, engine::JobProgress& progress, const PianoModels& models);

// Notes from the mix where the classifier hears a piano, the confirmed notes elsewhere, and the
// uncertain notes the mix confirms. Without piano frames and uncertain notes the confirmed list
// comes back unchanged, in its order; otherwise sorted by start, then pitch.
std::expected<std::vector<pitch::TranscribedNote>, engine::EngineError> mix_pass(
    const pcm::AudioBuffer& mix, std::vector<pitch::TranscribedNote> confirmed,
    std::vector<pitch::TranscribedNote> uncertain, const PianoMask& mask, const OnnxRuntimeIdentity& runtime,
    float sensitivity, const CancelFlag& cancel, engine::JobProgress& progress, const PianoModels& models);

// True when `sorted` (by start_ms) holds a note of the candidate's pitch with confidence at least
// `min_confidence` starting within `tolerance_ms` of the candidate's start on either side.
bool has_matching_note(std::span<const pitch::TranscribedNote> sorted, const pitch::TranscribedNote& candidate,
                       std::uint64_t tolerance_ms, float min_confidence);

// One flag per 0.25 s chunk of the shorter signal (a final partial chunk counts): the stem's mean
// square is at least max(0.001 x the mix's, 6.25e-6) there.
std::vector<bool> stem_activity(const pcm::AudioBuffer& mix, const pcm::AudioBuffer& stem);

// Sum over harmonics h = 1..4 of E_h / h, E_h the power at bins b-1..b+1 around
// b = round(h * f0 * 2048 / rate); 0 for a harmonic whose bin b+1 lies past the spectrum.
double harmonic_energy(std::span<const float> power, double f0, double sample_rate);

}  // namespace velmora::piano
