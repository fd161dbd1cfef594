#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmora/harmony/chord_quality.hpp"

namespace velmora::harmony {

// Weight per pitch class, index 0 = C; values >= 0, not necessarily normalised.
using PitchProfile = std::array<float, 12>;

// One scored chord of the vocabulary.
struct ProfileCandidate {
    std::uint64_t root = 0;
    ChordQuality quality = ChordQuality::Major;
    float score = 0.0f;
};

// A kept candidate with its confidence, best first.
struct RatedCandidate {
    float score = 0.0f;
    float confidence = 0.0f;
    ChordQuality quality = ChordQuality::Major;
    std::uint64_t root = 0;
};

// The chord that best explains a profile; quality NoChord (confidence 0) when none does.
struct ProfileChord {
    std::uint8_t root = 0;
    ChordQuality quality = ChordQuality::NoChord;
    float confidence = 0.0f;
};

namespace chord_template {

inline constexpr float extra_tone_penalty = 0.012f;
inline constexpr float missing_energy_factor = 0.35f;

// Scores all 252 chords (root-major, quality-minor), sorts them by score with a stable sort
// (a score that is not a number sorts last) and keeps the first max(keep, 1), each rated
// against the runner-up.
std::vector<RatedCandidate> profile_candidates(const PitchProfile& profile, float penalty, float min_score,
                                               std::size_t keep);

// How clearly a score stands out from the runner-up, 0..1.
float candidate_confidence(float score, float runner_up, float min_score);

ProfileChord best_for_profile(const PitchProfile& profile, float min_score);

}  // namespace chord_template

}  // namespace velmora::harmony
