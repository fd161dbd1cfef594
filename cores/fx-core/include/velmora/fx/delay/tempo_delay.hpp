#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace velmora::fx {

// The tempo divisions of the synced delays and the tremolo; index 0 means a free time or rate.
struct TimingDivision {
    std::string_view label;
    double beats;  // cycle length; 0 for "Free time"
};

inline constexpr std::array<TimingDivision, 8> timing_divisions{{
    {"Free time", 0.0},
    {"1/4", 1.0},
    {"1/8D", 0.75},
    {"1/4T", 2.0 / 3.0},
    {"1/8", 0.5},
    {"1/16D", 0.375},
    {"1/8T", 1.0 / 3.0},
    {"1/16", 0.25},
}};

// The tempo a synced delay uses: one that is not finite or not above 0 counts as 120 BPM, so a
// NaN never reaches a delay time or an LFO phase.
inline double delay_tempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0 ? bpm : 120.0; }

// The tremolo clamps finite and infinite tempi to 20..480 BPM; only NaN counts as 120.
inline double tremolo_tempo(double bpm) {
    if (std::isnan(bpm)) return 120.0;
    return bpm < 20.0 ? 20.0 : (bpm > 480.0 ? 480.0 : bpm);
}

// What a two-line delay takes of the graph's layout.
struct DelayLinesLayout {
    std::uint64_t left_length = 0;
    std::uint64_t right_length = 0;
    double sample_rate = 48000.0;
};

// s²·(3 − 2s): the crossfade weight at s in [0, 1].
inline double smoothstep(double s) { return s * s * (3.0 - 2.0 * s); }

// A delay or tap change that crossfades over a fixed length instead of gliding. A new target
// waits until a running crossfade has finished.
template <typename T>
struct FixedCrossfade {
    T from{};
    T to{};
    std::uint64_t position = 0;  // == length when settled
    std::uint64_t length = 0;

    void settle(T target) {
        from = to = target;
        position = length;
    }

    // One frame toward `target`: the position before this frame while fading, nullopt settled.
    std::optional<std::uint64_t> advance(T target) {
        if (position >= length) {
            if (target == to) return std::nullopt;
            from = to;
            to = target;
            position = 0;
        }
        return position++;
    }
};

// Keeps subnormal values out of states and histories.
inline float flush_subnormal(float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; }

// The input-level follower that ducks a delay's wet signal: a fast attack, a set recovery.
struct DuckingFollower {
    float envelope = 0.0f;
    float attack = 0.0f;
    float recovery = 0.0f;
    float range = 0.0f;  // 10^(depth/20) − 1

    void set_depth_db(double db) { range = static_cast<float>(std::pow(10.0, db / 20.0) - 1.0); }
    void set_recovery_ms(double ms, double rate) { recovery = static_cast<float>(-std::expm1(-1000.0 / (ms * rate))); }

    void follow(float left, float right) {
        // fmax/fmin: a NaN side gives way to the other, so the envelope stays finite.
        const float level = std::fmin(std::fmax(std::fabs(left), std::fabs(right)), 1.0f);
        const float k = level > envelope ? attack : recovery;
        envelope = flush_subnormal(envelope + k * (level - envelope));
    }

    // The wet gain 1/(1 + envelope·range).
    float gain() const { return 1.0f / (1.0f + envelope * range); }
};

}  // namespace velmora::fx
