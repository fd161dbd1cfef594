#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmora/spectrum/pitch_class_vector.hpp"
#include "velmora/tonality/key_estimate.hpp"

// The key track of a recording: analysis windows, per-window key candidates, the Viterbi path
// through them, merged segments and the overall key.
namespace velmora::key {

struct KeyWindow {
    float start = 0.0f;  // seconds
    float end = 0.0f;
};

// Windows of the settings' length (clamped to 4..12 s) every half length (at least 1 s), the last
// ones shortened at the duration; one window [0, duration] when the duration fits in one.
std::vector<KeyWindow> analysis_windows(float duration_seconds, const KeyAnalysisSettings& settings);

// 24 key candidates (only the best may have a confidence above 0) and a 25th None candidate;
// a single None candidate for an unclear or quiet window.
std::vector<KeyRegion> window_candidates(const spectrum::PitchClassVector& profile, float clarity, float level,
                                         const KeyAnalysisSettings& settings, const std::string& source);

// One chosen candidate index per window, by Viterbi decoding with key-change penalties.
std::vector<std::size_t> sequence(const std::vector<std::vector<KeyRegion>>& candidates);

// Consecutive windows with the same key merged into regions.
std::vector<KeyRegion> segments(const std::vector<KeyWindow>& windows,
                                const std::vector<std::vector<KeyRegion>>& candidates,
                                const std::vector<std::size_t>& chosen, const std::string& source);

// The key with the largest confidence × duration over the segments; none without a keyed segment.
std::optional<KeyEstimate> overall_key(const std::vector<KeyRegion>& segments);

}  // namespace velmora::key
