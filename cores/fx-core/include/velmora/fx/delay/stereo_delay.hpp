#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// Two independent delay lines (times in ms or in beats of the tempo), feedback with crossfeed
// through a low cut and a high cut, a sine modulation of both times with a phase lead on the
// right, ducking by the input level, wet width and a dry/wet mix. A time change crossfades over
// 24 ms instead of gliding. Built on the control side; process, update_parameters and reset run
// on the render thread and never allocate.
struct StereoDelay {
    static constexpr std::size_t value_count = 15;
    using Values = std::array<double, value_count>;

    DelayLine left;
    DelayLine right;
    double sample_rate = 48000.0;
    std::uint64_t crossfade_length = 0;
    FixedCrossfade<double> fade_left;
    FixedCrossfade<double> fade_right;
    float low_left = 0.0f, low_right = 0.0f, high_left = 0.0f, high_right = 0.0f;
    double lfo_phase = 0.0;
    double sin_theta = 0.0, cos_theta = 1.0;
    Values values{};
    DuckingFollower ducking;
    float low_cut = 0.0f;   // feedback high-pass coefficient, 0 = off
    float high_cut = 1.0f;  // feedback low-pass coefficient
    bool started = false;

    // Exactly 15 values, else the program stops with "stereo delay descriptor shape".
    static StereoDelay create(const DelayLinesLayout& layout, std::span<const double> values);

    void update_parameters(std::span<const double> values);

    // One frame at `tempo` beats per minute (one that is not finite or not above 0 counts as 120).
    std::pair<float, float> process(float l, float r, double tempo);

    void reset();

    // Both histories silent and the four feedback filter states exactly 0.
    bool is_idle() const {
        return left.history.nonzero == 0 && right.history.nonzero == 0 && low_left == 0.0f && low_right == 0.0f &&
               high_left == 0.0f && high_right == 0.0f;
    }

    // The delay in ms of one line: its beats at the tempo, clamped to 1..2000, or its ms value.
    static double line_ms(double ms, double beats, double tempo);

private:
    void apply(const Values& v, bool all);
};

}  // namespace velmora::fx
