/*
 * Finds the chord whose tones best cover a pitch-class profile. profile_candidates scores each
 * root and quality, sorts the results and trims the list, and candidate_confidence rates every
 * kept chord against the second-best score. best_for_profile takes the winner and accepts it only
 * if it reaches the minimum. The functions share no state.
 */
#include "velmora/harmony/chord_template.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::harmony::chord_template {
namespace {

constexpr float empty_weight = 1.0f / 8388608.0f;  // 2^-23

}  // namespace

// With score 0.8, runner-up 0.6 and minimum 0.5, the margin is 0.2, the scale 0.8 and the result
// 0.8 * (0.3 * 0.4 + 0.7 * 0.25) = 0.236.
float candidate_confidence(float score, float runner_up, float min_score) {
    if (!std::isfinite(score) || !(score > 0.0f)) return 0.0f;
    // The floor keeps a zero or negative minimum out of the divisions below.
    const float x = std::max(min_score, 0.001f);
    const float margin = std::max(score - runner_up, 0.0f);
    const float scale = std::min(1.0f, score / (2.0f * x));
    const float relative = score <= empty_weight ? 0.0f : 0.7f * std::min(1.0f, margin / score);
    return scale * (0.3f * std::min(1.0f, margin / x) + relative);
}

std::vector<RatedCandidate> profile_candidates(const PitchProfile& profile, float penalty, float min_score,
                                               std::size_t keep) {
    float total = 0.0f;
    for (const float v : profile) total += v;

    std::vector<ProfileCandidate> all;
    all.reserve(chord_state_count);
    for (std::uint64_t root = 0; root < 12; ++root) {
        for (std::uint8_t q = 0; q < chord_quality_count; ++q) {
            const auto quality = static_cast<ChordQuality>(q);
            float g = 0.0f, w = 0.0f, in_chord = 0.0f;
            for (const auto& tone : chord_quality_tones(quality)) {
                const float p = profile[(tone.interval + root) % 12];
                g += tone.weight * p;
                w += tone.weight;
                in_chord += p;
            }
            // With weight 1 on C, E and G and a penalty of 0.012, C major scores 1.0, C7 gets 2.85
            // / 3.63 - 0.012, about 0.773, and A minor gets 1.85 / 2.85 - 0.35, about 0.299.
            const float score = g / std::max(w, empty_weight) -
                                missing_energy_factor * std::max(total - in_chord, 0.0f) -
                                static_cast<float>(extra_tone_count(quality)) * penalty;
            all.push_back({root, quality, score});
        }
    }
    // Not-a-number scores never win: they sort after every number.
    std::stable_sort(all.begin(), all.end(), [](const ProfileCandidate& a, const ProfileCandidate& b) {
        // Without this line NaN would count as equal to every number, which breaks the ordering
        // that std::stable_sort requires.
        if (std::isnan(a.score) || std::isnan(b.score)) return !std::isnan(a.score) && std::isnan(b.score);
        return a.score > b.score;
    });

    // Taken before trimming, so confidence does not depend on keep. Candidates after the first
    // have no margin over it and get 0.
    const float runner_up = all.size() > 1 ? all[1].score : 0.0f;
    const std::size_t kept = std::min(std::max<std::size_t>(keep, 1), all.size());
    std::vector<RatedCandidate> out;
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto& c = all[i];
        out.push_back({c.score, candidate_confidence(c.score, runner_up, min_score), c.quality, c.root});
    }
    return out;
}

ProfileChord best_for_profile(const PitchProfile& profile, float min_score) {
    const auto kept = profile_candidates(profile, extra_tone_penalty, min_score, 2);
    const auto& best = kept.front();
    const auto root = static_cast<std::uint8_t>(best.root);
    // A NaN score is below every minimum: it fails the comparison and gives no chord.
    if (!(best.score >= min_score) || best.quality == ChordQuality::NoChord) {
        return {root, ChordQuality::NoChord, 0.0f};
    }
    return {root, best.quality, best.confidence};
}

}  // namespace velmora::harmony::chord_template
