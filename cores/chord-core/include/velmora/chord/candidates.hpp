#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/chord/front_end.hpp"
#include "velmora/harmony/chord_quality.hpp"

namespace velmora::key {
struct KeyRegion;
}

// Scoring every chord of the vocabulary against a frame, the recurrence bonus and the Viterbi
// decoder that picks one candidate per frame.
namespace velmora::chord {

using harmony::ChordQuality;

// One scored hypothesis for one frame.
struct ChordCandidate {
    float score = 0.0f;       // higher is better
    float confidence = 0.0f;  // 0..1; 0 for no chord
    ChordQuality quality = ChordQuality::NoChord;
    std::uint8_t root = 0;    // 0 for no chord

    friend bool operator==(const ChordCandidate&, const ChordCandidate&) = default;
};

inline bool is_chord(const ChordCandidate& c) { return c.quality != ChordQuality::NoChord; }

// score + 0.18 × confidence for a chord, the score alone for no chord.
float emission(const ChordCandidate& c);

// The largest pitch-class value and 0, values that are not numbers passed over.
float max_pitch_class(const spectrum::PitchClassVector& p);

namespace chord_template {
// Evidence score (≥ 0) of one chord in one frame; 0 for NoChord.
float score(const FrameEvidence& evidence, std::uint8_t root, ChordQuality quality,
            const ChordAnalysisSettings& settings);
}  // namespace chord_template

// The single no-chord candidate of a weak frame, or the 252 chords best first and no chord last.
std::vector<ChordCandidate> frame_candidates(const FrameEvidence& evidence, const ChordAnalysisSettings& settings,
                                             std::span<const key::KeyRegion> regions);

// Adds the bonus for qualities that recur over the recording, in place.
void reinforce_recurring(std::span<const FrameEvidence> evidence, std::span<std::vector<ChordCandidate>> candidates);

// One candidate index per frame; empty when there are no frames or a frame has no candidates.
// A chord candidate's root must be 0..11.
std::vector<std::uint64_t> decode_sequence(std::span<const std::vector<ChordCandidate>> candidates);

// The decoder's path read from its back-pointers (`back[t][j]`: the predecessor in frame t - 1
// of candidate j of frame t; `back` has one list per frame), ending at candidate `last` of the
// last frame. A pointer outside its frame is a broken decoder and stops the program.
std::vector<std::uint64_t> trace_back(std::span<const std::vector<std::uint64_t>> back, std::uint64_t last,
                                      std::span<const std::vector<ChordCandidate>> candidates);

// Transition score of the decoder from candidate `from` to candidate `to`.
float transition_score(const ChordCandidate& from, const ChordCandidate& to);

}  // namespace velmora::chord
