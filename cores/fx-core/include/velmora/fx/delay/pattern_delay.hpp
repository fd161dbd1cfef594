#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/history/wet_stage.hpp"

namespace velmora::fx {

// v beyond ±1 bends toward ±2: sign(v)·(2 − 1/|v|), continuous with slope 1 at 1.
inline double soft_limit(double v) {
    const double a = v < 0.0 ? -v : v;
    if (!(a > 1.0)) return v;
    return v < 0.0 ? -(2.0 - 1.0 / a) : 2.0 - 1.0 / a;
}

// A multi-tap stereo delay: one base time (ms or a tempo division) times eight tap factors, each
// tap with its level and pan; one chosen tap feeds back through a tone filter, crossfeed and a
// soft limiter. Tap and feedback-tap changes crossfade over 24 ms. Filter, ducking and trim
// settings follow at a 0.5 ms control rate. The graph writes the current values into `values`
// before each frame. Built on the control side; process and reset never allocate.
struct PatternDelay {
    static constexpr std::size_t value_count = 38;
    using Values = std::array<double, value_count>;

    std::array<FixedCrossfade<double>, 8> taps;
    std::array<double, 8> applied{};  // last applied control values, NaN = never
    DelayPair lines;
    FixedCrossfade<std::uint64_t> feedback_tap;
    Values values{};
    double sample_rate = 48000.0;
    ToneFilter feedback_filter;
    std::uint64_t countdown = 0;
    WetStage wet;
    DuckingFollower ducking;
    float trim = 1.0f;
    bool started = false;

    // Exactly 38 values, else the program stops with "pattern delay descriptor shape".
    static PatternDelay create(const DelayLinesLayout& layout, std::span<const double> values);

    // The graph's per-frame write of the smoothed values.
    void set_values(std::span<const double> values);

    // One frame at `tempo` beats per minute (one that is not finite or not above 0 counts as 120).
    std::pair<float, float> process(float l, float r, double tempo);

    void reset();

    // Both histories silent, the feedback filter's and the wet tone's states exactly 0.
    bool is_idle() const;

    // The base time in ms for a division value and tempo, clamped to 20..1500.
    static double base_ms(double base_time_ms, double division, double tempo);

private:
    void control_update();
};

}  // namespace velmora::fx
