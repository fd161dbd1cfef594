/*
 * Replaces the analysis services with lambdas that share one Script. A test fills the Script with
 * canned results and hooks, hands services(script) to the pipeline, then reads back what was
 * recorded. Apart from in_build, each fake first appends its name to calls, so that list gives the
 * order in which the pipeline worked. The services hold a reference to the Script, which must
 * therefore outlive them and stay in place. The signal helpers build the recordings, and
 * ProgressLog collects the progress reports of the same run.
 */
#pragma once

// Fake analysis services that record what they were asked, and small signals to feed them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/engine/analysis_services.hpp"
#include "velmora/pcm/recording_set.hpp"

namespace velmora::analysis::fakes {

using pitch::TranscribedNote;

// The parameters are in a different order from the struct's fields: pitch comes before confidence
// here, so a test can name just times and pitch.
inline TranscribedNote note(std::uint64_t start_ms, std::uint64_t end_ms, std::uint8_t pitch, float confidence = 0.9f,
                            std::uint8_t velocity = 80) {
    return TranscribedNote{"piano-note", start_ms, end_ms, confidence, pitch, velocity};
}

// A sine of `hz` at `amplitude`, `frames` long, in every channel.
inline pcm::AudioBuffer tone(std::uint32_t rate, std::uint64_t channels, std::uint64_t frames, double hz,
                             float amplitude) {
    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::for_channels(channels);
    audio.sample_rate = rate;
    audio.samples.resize(static_cast<std::size_t>(frames * channels));
    for (std::uint64_t i = 0; i < frames; ++i) {
        // The phase is computed from the frame index in double, so no error builds up over a long
        // signal.
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        // Samples are interleaved: frame 5 of a stereo tone lands at indices 10 and 11.
        for (std::uint64_t c = 0; c < channels; ++c) audio.samples[static_cast<std::size_t>(i * channels + c)] = v;
    }
    return audio;
}

// Only the original slot is filled; the keyboard and backing slots stay empty until the pipeline
// separates a song.
inline pcm::RecordingSet recording_of(pcm::AudioBuffer audio) {
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    return set;
}

// Every distinct stage and fraction a job reported, in order.
class ProgressLog {
public:
    ProgressLog() {
        // The callback holds this, so the log has to stay at one address for as long as progress
        // is in use.
        progress.set_repaint([this] { seen.push_back(progress.get()); });
        // Drops whatever was recorded while the callback was being installed, so the first entry
        // comes from the job.
        seen.clear();
    }
    engine::JobProgress progress;
    std::vector<std::pair<std::uint8_t, float>> seen;
};

// What the fakes saw, and what they give back. Hooks run inside the named step.
struct Script {
    std::vector<std::string> calls;
    // The flag handed to the pipeline; a hook cancels through it to stop a run at a chosen step.
    std::shared_ptr<CancelFlag> cancel = CancelFlag::create();

    // Holding an error here makes the lookup fail, which is different from listing the model in
    // not_in_build.
    std::expected<std::filesystem::path, engine::EngineError> stem_model = std::filesystem::path("stems.onnx");
    std::vector<demix::StemKind> stem_kinds{demix::StemKind::Drums, demix::StemKind::Bass, demix::StemKind::Other,
                                            demix::StemKind::Vocals, demix::StemKind::Guitar, demix::StemKind::Piano};
    std::optional<pcm::AudioBuffer> stem;  // the piano stem; the recording itself when empty
    std::filesystem::path scratch_seen;
    // Taken at the time of the call, because the folder is gone once the run has ended.
    bool scratch_existed = false;

    std::expected<TempoEstimate, engine::EngineError> tempo = TempoEstimate{100.0f, 0.9f};
    std::optional<pitch::NoteDecodeParams> decode_params;
    Notes take_notes;                    // what the note decoder gives
    piano::PianoMask mask;               // what the classifier gives
    std::vector<Notes> piano_runs;       // what the piano model gives, one list per call
    std::vector<float> piano_thresholds; // what it was asked with
    std::vector<float> piano_peaks;      // the largest |sample| of each signal it was given
    // Unset means the clock fit was never reached; an empty list means it was reached without
    // notes.
    std::optional<Notes> placed_notes;   // what the clock fit saw
    harmony::RecognizedHarmony harmony;
    std::vector<Model> not_in_build;     // the models the build carries no identity for

    // An unset hook is skipped.
    std::function<void()> in_separator;
    std::function<void()> in_tempo;
    std::function<void()> in_piano_model;
    std::function<void()> in_fit_clock;
    std::function<void()> in_chords;
};

inline AnalysisServices services(Script& s) {
    AnalysisServices v;
    v.in_build = [&s](Model model) {
        return std::find(s.not_in_build.begin(), s.not_in_build.end(), model) == s.not_in_build.end();
    };
    v.locate_runtime = [&s]() -> std::expected<OnnxRuntimeIdentity, engine::EngineError> {
        s.calls.push_back("runtime");
        return OnnxRuntimeIdentity{"/runtime.so", std::string(64, 'a'), 1};
    };
    v.locate_stem_model = [&s] {
        s.calls.push_back("stem model");
        return s.stem_model;
    };
    v.separate = [&s](const std::filesystem::path&, const OnnxRuntimeIdentity&, const pcm::AudioBuffer& recording,
                      const std::filesystem::path& scratch,
                      const demix::SeparationOptions& options) -> std::expected<demix::StemFileSet, engine::EngineError> {
        s.calls.push_back("separate");
        // Without a scripted stem the recording is its own stem, which leaves a silent backing.
        // The copy stays in the Script for load_stem to return.
        if (!s.stem) s.stem = recording;
        s.scratch_seen = scratch;
        s.scratch_existed = std::filesystem::is_directory(scratch);
        // All three reports go out before the hook, so a cancel from the hook comes after the
        // separator has reported 1.0.
        for (const float x : {0.0f, 0.5f, 1.0f}) options.report(demix::SeparationStage::Separating, x);
        if (s.in_separator) s.in_separator();
        demix::StemFileSet set;
        // Every kind gets the same path and nothing is written to disk; load_stem ignores the file
        // set.
        for (const auto& kind : s.stem_kinds) set.files.push_back(demix::StemFile{scratch / "stem.wav", kind, 1.0f});
        return set;
    };
    v.load_stem = [&s](const demix::StemFileSet&, const demix::StemKind&) -> std::expected<pcm::AudioBuffer, engine::EngineError> {
        s.calls.push_back("load stem");
        // Needs a stem, either scripted or stored by separate, so it may only be called after that
        // step.
        return *s.stem;
    };
    v.estimate_tempo = [&s](const pcm::AudioBuffer& mix, const CancelFlag&) {
        // The sample rate is part of the entry, so a test sees which rate the mix was converted
        // to.
        s.calls.push_back("tempo " + std::to_string(mix.sample_rate));
        if (s.in_tempo) s.in_tempo();
        return s.tempo;
    };
    v.locate_note_model = [&s]() -> std::optional<std::filesystem::path> {
        s.calls.push_back("note model");
        return std::filesystem::path("notes.onnx");
    };
    v.run_note_model = [&s](const std::filesystem::path&, const OnnxRuntimeIdentity&, const pcm::AudioBuffer&,
                            const CancelFlag&, const FractionProgress& progress) -> std::expected<pitch::KeyActivations, engine::EngineError> {
        s.calls.push_back("run note model");
        progress(0.5f);
        progress(1.0f);
        return pitch::KeyActivations{};
    };
    v.decode_notes = [&s](const pitch::KeyActivations&, const pitch::NoteDecodeParams& params,
                          const CancelFlag&) -> std::expected<Notes, engine::EngineError> {
        s.calls.push_back("decode");
        s.decode_params = params;
        return s.take_notes;
    };
    v.refine_onsets = [&s](Notes notes, const pitch::KeyActivations&) -> std::expected<Notes, engine::EngineError> {
        s.calls.push_back("refine onsets");
        return notes;
    };
    v.piano.classify = [&s](const pcm::AudioBuffer&, const OnnxRuntimeIdentity&,
                            const CancelFlag&) -> std::expected<piano::PianoMask, engine::EngineError> {
        s.calls.push_back("classify");
        return s.mask;
    };
    v.piano.infer = [&s](const pcm::AudioBuffer& audio, const OnnxRuntimeIdentity&, float threshold, const CancelFlag&,
                         const std::function<void(float)>& progress) -> std::expected<Notes, engine::EngineError> {
        s.calls.push_back("piano model");
        s.piano_thresholds.push_back(threshold);
        float peak = 0.0f;
        // The peak shows whether the model was given a real signal or one that had cancelled to
        // silence.
        for (const float x : audio.samples) peak = std::max(peak, std::fabs(x));
        s.piano_peaks.push_back(peak);
        progress(0.5f);
        progress(1.0f);
        if (s.in_piano_model) s.in_piano_model();
        // Once the scripted runs are used up, further calls succeed with no notes.
        if (s.piano_runs.empty()) return Notes{};
        // Each call takes the first list out of the Script: with two lists the stem pass gets the
        // first and the mix pass the second.
        Notes run = std::move(s.piano_runs.front());
        s.piano_runs.erase(s.piano_runs.begin());
        return run;
    };
    v.fit_clock = [&s](project::Project&, std::span<const TranscribedNote> notes,
                       const pcm::AudioBuffer&) -> std::expected<void, engine::EngineError> {
        s.calls.push_back("fit clock");
        // The span only views the caller's notes, so they are copied to be readable after the run.
        s.placed_notes = Notes(notes.begin(), notes.end());
        if (s.in_fit_clock) s.in_fit_clock();
        return {};
    };
    v.recognize_chords = [&s](const pcm::AudioBuffer&, const project::Project&,
                              const CancelFlag&) -> std::expected<harmony::RecognizedHarmony, engine::EngineError> {
        s.calls.push_back("recognize chords");
        if (s.in_chords) s.in_chords();
        return s.harmony;
    };
    v.chords_from_notes = [&s](project::Project&) {
        s.calls.push_back("chords from notes");
        // Shares its hook with recognize_chords, so one hook covers the chord step of both takes
        // and songs.
        if (s.in_chords) s.in_chords();
    };
    return v;
}

}  // namespace velmora::analysis::fakes
