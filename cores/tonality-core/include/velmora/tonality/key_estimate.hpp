#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

// Scoring of the 24 major and minor keys over a 12-bin pitch-class profile (C = 0 .. B = 11).
// The engine converts these records into its own key type.
namespace velmora::key {

enum class KeyMode : std::uint8_t { Major = 0, Minor = 1, None = 2 };

struct KeyEstimate {
    std::string source;       // label of the analysed material
    float confidence = 0.0f;  // 0..1
    KeyMode mode = KeyMode::None;
    std::uint8_t tonic = 0;   // pitch class; 0 when the mode is None

    static KeyEstimate none(std::string source);
};

// A stretch of a recording in one key; a window's key candidate has start and end 0.
struct KeyRegion {
    std::string source;
    float start = 0.0f;  // seconds
    float end = 0.0f;
    float confidence = 0.0f;
    KeyMode mode = KeyMode::None;
    std::uint8_t tonic = 0;
};

struct KeyAnalysisSettings {
    float window_seconds = 4.0f;
    float min_level = 0.005f;
    float min_segment_confidence = 0.1f;
};

struct KeyProfile {
    // Template term plus the cosine against the Krumhansl–Kessler profile rotated to the tonic
    // (taken modulo 12); 0 for the None mode. Accepts any non-negative profile.
    static float score(std::span<const float, 12> profile, std::uint64_t tonic, KeyMode mode);
};

struct KeyRanking {
    // Best of the 24 keys (tonic 0 major, tonic 0 minor, tonic 1 major, ...; the earlier key
    // keeps a tie) with confidence (best − second) / best; mode None for an empty profile.
    static KeyEstimate best_two(std::span<const float, 12> profile, std::string source);
};

}  // namespace velmora::key

namespace velmora::key_estimate {

inline key::KeyEstimate best_two(std::span<const float, 12> profile, std::string source) {
    return key::KeyRanking::best_two(profile, std::move(source));
}

}  // namespace velmora::key_estimate
