#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/chord/analysis.hpp"
#include "velmora/chordmodel/chord_model.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/engine/recognize_chords.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/spectrum/tonal_features.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/key_sequence.hpp"

// The steps of the audio road of the harmony service.
namespace velmora::harmony {

// Feature frames of a recording and the analysis segments built from two frame lists.
struct TonalFeatures {
    std::vector<spectrum::TonalFrame> frames;
    std::vector<SpanSummary> segments;
    float duration = 0.0f;  // seconds
};

// Feature frames of the mono `signal` for frames of `frame_size` samples every `hop` samples
// (frame_size > 0), or the feature extractor's text.
std::expected<std::vector<spectrum::TonalFrame>, engine::EngineError> tonal_features(const pcm::AudioBuffer& signal,
                                                                             std::uint64_t frame_size,
                                                                             std::uint64_t hop);

// A normalised pitch-class profile with the two window statistics the key scoring reads.
struct ProfileWindow {
    spectrum::PitchClassVector profile;
    float clarity = 0.0f;  // mean chroma peakiness
    float level = 0.0f;    // mean rms
};

// The profile of [start, end): the segments overlapping it, else the frames whose time lies in
// it, else zero.
ProfileWindow pitch_class_profile(const TonalFeatures& features, float start, float end);

// Normalised mean chroma of the frames whose rms reaches the settings' level floor; zero
// without one.
spectrum::PitchClassVector global_profile(std::span<const spectrum::TonalFrame> frames,
                                          const key::KeyAnalysisSettings& settings);

struct KeyTrack {
    key::KeyEstimate key;
    std::vector<key::KeyRegion> segments;  // unclear segments have mode none, confidence 0
};

// The overall key over time: key windows, their candidates, the decoded segments and their
// overall key, falling back to the global profile when no segment has a key.
KeyTrack estimate_key(const TonalFeatures& features, const key::KeyAnalysisSettings& settings,
                      const std::string& source);

// Chords of the analysis in ticks of the project's clock: zero-length and unlabelled chords
// skipped, ends cut at end_tick, confidences clamped to 0..1, appended by the chord append rule.
std::vector<project::Chord> chords_of_segments(std::span<const chord::ChordSegment> segments,
                                               const project::Project& project);

// The model's posterior frames of the mono mix, run on 10 s chunks in order with a cancel check
// before each and after the last; frame times count from the start of the mix.
std::expected<std::vector<chord::PosteriorFrame>, engine::EngineError> chunked_posteriors(chord_model::ChordModel& model,
                                                                                const pcm::AudioBuffer& mix,
                                                                                const CancelFlag& cancel);

// `recognize_chords` with the chord model and ONNX Runtime looked up through `context`.
std::expected<RecognizedHarmony, engine::EngineError> recognize_chords(const pcm::AudioBuffer& mix,
                                                               const project::Project& project,
                                                               const CancelFlag& cancel,
                                                               const resources::ResourceContext& context);

}  // namespace velmora::harmony
