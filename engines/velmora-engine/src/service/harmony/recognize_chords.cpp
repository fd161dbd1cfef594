/*
 * Recognises the chords and key of a mix from its spectrum, helped by a chord model where one is
 * available. Tonal features at two resolutions give the key track, and the chord analysis then
 * combines the raw samples, the key segments and the model's posterior frames. Its segments, timed
 * in seconds, are converted to project ticks and chord labels at the end. The project is only
 * read, for its clock and end tick, and the caller stores the result.
 */
#include "velmora/engine/recognize_chords.hpp"

#include <algorithm>
#include <cmath>

#include "domain/harmony/chord_append.hpp"
#include "domain/harmony/tonal_key.hpp"
#include "infra/errors/core_errors.hpp"
#include "service/harmony/tonal_analysis.hpp"
#include "velmora/chord/posterior.hpp"
#include "velmora/chordmodel/chord_model.hpp"
#include "velmora/harmony/chord_symbol.hpp"

namespace velmora::harmony {
namespace {

constexpr const char* mix_source = "velmora-mix";
constexpr float segment_step_seconds = 0.25f;
// Must agree with the factor 10 that sets the chunk length in chunked_posteriors, or the posterior
// times drift from the audio.
constexpr float model_chunk_seconds = 10.0f;

using engine::ErrorKind;

// The chord model's failure: the audio conversion's own kind, else `otherwise` (a model that does
// not load, or a run that fails).
engine::EngineError chord_model_error(const chord_model::ChordModelError& error, ErrorKind otherwise) {
    if (const auto* audio = std::get_if<pcm::PcmError>(&error)) return engine::error_of(*audio);
    return {otherwise, chord_model::message(error)};
}

chord::ChordAnalysisSettings chord_settings() {
    chord::ChordAnalysisSettings s;
    s.max_alternatives = 12;
    s.smoothing_span = 1.0f;
    s.unused_third = 0.25f;
    s.margin_base = 0.12f;
    s.energy_floor = 0.005f;
    s.min_duration = 0.5f;
    s.unused_seventh = 0.018f;
    s.extra_tone_penalty = 0.012f;
    return s;
}

// The chord model's posterior frames of the mix; empty when the model is not installed or not
// part of this build.
std::expected<std::vector<chord::PosteriorFrame>, engine::EngineError> model_posteriors(
    const pcm::AudioBuffer& mix, const CancelFlag& cancel, const resources::ResourceContext& context) {
    if (!context.pins.in_build(Model::ChordModel)) return std::vector<chord::PosteriorFrame>{};
    const auto model_path = resources::find_chord_model(context);
    // A model that is not installed is no error: the chord analysis goes on with an empty list.
    // Once the file is found, though, a missing runtime or a failed load ends the recognition.
    if (!model_path) return std::vector<chord::PosteriorFrame>{};
    auto runtime = resources::find_onnx_runtime(context);
    if (!runtime) return std::unexpected(engine::error_of(runtime.error()));
    auto model = chord_model::load(*model_path, *runtime, context.pins);
    if (!model) return std::unexpected(chord_model_error(model.error(), ErrorKind::ModelUnavailable));
    return chunked_posteriors(*model, mix, cancel);
}

}  // namespace

// Runs the model over the mix in ten-second pieces and joins the frames on one time line, so a
// cancellation waits for at most one piece.
std::expected<std::vector<chord::PosteriorFrame>, engine::EngineError> chunked_posteriors(chord_model::ChordModel& model,
                                                                                const pcm::AudioBuffer& mix,
                                                                                const CancelFlag& cancel) {
    std::vector<chord::PosteriorFrame> posteriors;
    // Counts samples, not frames, so the mix must be mono; at 22,050 Hz a chunk is 220,500
    // samples.
    const std::size_t chunk = static_cast<std::size_t>(mix.sample_rate) * 10;
    const std::size_t total = mix.samples.size();
    // A sample rate of 0 gives a chunk of 0, which would never advance, so the loop is skipped. A
    // mix of 25 s takes three rounds, the last with 5 s.
    for (std::size_t index = 0; chunk > 0 && index * chunk < total; ++index) {
        if (auto ok = engine::check_cancel(cancel); !ok) return std::unexpected(ok.error());
        const std::size_t begin = index * chunk;
        pcm::AudioBuffer part;
        part.sample_rate = mix.sample_rate;
        part.samples.assign(mix.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                            mix.samples.begin() + static_cast<std::ptrdiff_t>(std::min(total, begin + chunk)));
        auto frames = chord_model::infer(model, part);
        if (!frames) return std::unexpected(chord_model_error(frames.error(), ErrorKind::Internal));
        const float offset = static_cast<float>(index) * model_chunk_seconds;
        for (chord::PosteriorFrame& f : *frames) {
            // The two values behind the class scores are times counted from the start of the
            // chunk. They are shifted to mix time, by 20 s for index 2, while the scores stay
            // untouched.
            f.values[chord::model_class_count] += offset;
            f.values[chord::model_class_count + 1] += offset;
        }
        posteriors.insert(posteriors.end(), frames->begin(), frames->end());
    }
    // Catches a cancellation that came during the last chunk, which no further round of the loop
    // would see.
    if (auto ok = engine::check_cancel(cancel); !ok) return std::unexpected(ok.error());
    return posteriors;
}

std::vector<project::Chord> chords_of_segments(std::span<const chord::ChordSegment> segments,
                                               const project::Project& project) {
    std::vector<project::Chord> chords;
    for (const chord::ChordSegment& s : segments) {
        const std::uint64_t start = project.clock.tick_at_seconds(s.start);
        const std::uint64_t end = std::min(project.clock.tick_at_seconds(s.end), project.end_tick);
        // Drops segments that are empty in ticks or start at or after the project's end. With an
        // end tick of 1000, a segment from 960 to 1040 is cut to 1000, and one from 1000 to 1040
        // disappears.
        if (end <= start) continue;
        const auto label = chord_symbol::format(s.root, static_cast<std::uint8_t>(s.quality), s.bass);
        // A segment without a printable symbol is skipped, so its stretch is not passed on as a
        // chord.
        if (!label) continue;
        append_chord(chords, start, end, *label, std::clamp(s.confidence, 0.0f, 1.0f));
    }
    return chords;
}

// Accepts a mix with any number of channels. Cancellation is checked between the costly steps, and
// any failure gives up the whole result instead of returning a key without chords.
std::expected<RecognizedHarmony, engine::EngineError> recognize_chords(const pcm::AudioBuffer& mix,
                                                               const project::Project& project,
                                                               const CancelFlag& cancel,
                                                               const resources::ResourceContext& context) {
    pcm::AudioBuffer folded;
    if (mix.channels() != 1) folded = mix.to_mono();
    // A mono mix is used in place without a copy; folded is filled only for other layouts and must
    // live as long as this reference.
    const pcm::AudioBuffer& signal = mix.channels() != 1 ? folded : mix;

    const float duration = static_cast<float>(signal.frames()) / static_cast<float>(signal.sample_rate);
    auto short_frames = tonal_features(signal, 4096, 512);
    if (!short_frames) return std::unexpected(std::move(short_frames.error()));
    if (auto ok = engine::check_cancel(cancel); !ok) return std::unexpected(ok.error());
    auto long_frames = tonal_features(signal, 8192, 2048);
    if (!long_frames) return std::unexpected(std::move(long_frames.error()));

    // Without a beat grid the segments are 0.5 s steps over the duration.
    const std::vector<Span> spans = analysis_spans(std::nullopt, duration, segment_step_seconds);
    TonalFeatures features{std::move(*long_frames), {}, duration};
    // Reads the frames from features because long_frames was moved into it just above. The short
    // frames serve only these summaries, so they are cleared right after.
    features.segments = span_summaries(*short_frames, features.frames, spans);
    short_frames->clear();
    // Comes before the chord analysis, which takes the key segments as an input.
    const KeyTrack key = estimate_key(features, key::KeyAnalysisSettings{4.0f, 0.005f, 0.1f}, mix_source);
    if (auto ok = engine::check_cancel(cancel); !ok) return std::unexpected(ok.error());

    auto input = TonalSpectralInput::create(signal.samples, std::nullopt, signal.sample_rate, duration);
    if (!input) return engine::fail(ErrorKind::Internal, message(input.error()));

    auto posteriors = model_posteriors(signal, cancel, context);
    if (!posteriors) return std::unexpected(std::move(posteriors.error()));
    // The model's output is checked before the analysis uses it; the empty list of a run without a
    // model passes through here too.
    if (auto valid = chord::ChordPosterior::validate(*posteriors); !valid) {
        return engine::fail(ErrorKind::Internal, chord::message(valid.error()));
    }

    auto analysis = chord::analyze(*input, chord_settings(), key.segments, *posteriors);
    if (!analysis) return engine::fail(ErrorKind::Internal, fft::message(analysis.error()));

    // The last value speaks only of the build: a model that is part of it but not installed also
    // gives no posteriors, yet is not reported as left out.
    return RecognizedHarmony{chords_of_segments(analysis->segments, project), tonal_key_of(key.key),
                             !context.pins.in_build(Model::ChordModel)};
}

// Takes the resource context from the running process; the overload above lets a caller supply
// another.
std::expected<RecognizedHarmony, engine::EngineError> recognize_chords(const pcm::AudioBuffer& mix,
                                                               const project::Project& project,
                                                               const CancelFlag& cancel) {
    return recognize_chords(mix, project, cancel, resources::ResourceContext::from_process());
}

}  // namespace velmora::harmony
