#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tempo {

// Tempo range in BPM.
struct TempoRange {
    float min_bpm = 60.0f;
    float max_bpm = 168.0f;
};

// One tempo hypothesis and the method that produced it.
struct TempoCandidate {
    std::string source;
    std::string kind;
    float bpm = 0.0f;
    float confidence = 0.0f;  // 0..1
    bool selected = false;
};

struct BeatMark {
    std::uint64_t index = 0;  // position in its grid from 0
    float time = 0.0f;        // seconds
    float confidence = 0.0f;  // 0..1
};

struct BeatGrid {
    std::vector<BeatMark> beats;            // in time order, indexed from 0
    std::string kind;                       // library grid kind, or one of the uniform grid kinds
    std::optional<std::string> adjustment;  // why the grid differs from the library's beats
    float period = 0.0f;                    // seconds per beat, 0 without a positive tempo
    float first_beat = 0.0f;                // seconds, 0 without beats
    float regularity = 0.0f;                // 0..1
    bool adjusted = false;
    bool monotonic = false;
};

struct TempoAnalysis {
    BeatGrid grid;
    std::string source;
    std::vector<TempoCandidate> candidates;
    float bpm = 0.0f;
    float confidence = 0.0f;  // 0..1
};

// Fixed ids of the tempo library (aubio) and of this component's own checks.
inline constexpr std::string_view library_source = "aubio";
inline constexpr std::string_view library_tempogram_source = "aubio-beat-periods";
inline constexpr std::string_view library_grid_kind = "aubio-beat-tracker";
inline constexpr std::string_view onset_interval_source = "music-core-onset-interval";
inline constexpr std::string_view metrical_check_source = "music-core-metrical-check";
inline constexpr std::string_view half_double_correction_source = "music-core-half-double-correction";

inline constexpr std::string_view kind_selected = "selected";
inline constexpr std::string_view kind_candidate = "candidate";
inline constexpr std::string_view kind_onset_peak_interval = "onset_peak_interval";
inline constexpr std::string_view kind_half_time = "half_time";
inline constexpr std::string_view kind_double_time = "double_time";
inline constexpr std::string_view kind_selected_correction = "selected_correction";

inline constexpr std::string_view grid_fallback_uniform = "fallback_uniform_grid";
inline constexpr std::string_view grid_corrected_uniform = "corrected_uniform_grid";

inline constexpr std::string_view adjustment_duplicate = "duplicate";
inline constexpr std::string_view adjustment_remap = "remap";
inline constexpr std::string_view adjustment_fallback = "fallback";
inline constexpr std::string_view adjustment_corrected = "corrected";

}  // namespace velmora::tempo
