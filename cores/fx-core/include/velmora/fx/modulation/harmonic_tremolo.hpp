#pragma once

#include <array>
#include <span>
#include <utility>

namespace velmora::fx {

// Splits each channel at a one-pole crossover and swings the low and high band gains with a
// skewed, shaped LFO, the bands and the right channel a set phase apart. The LFO follows the
// tempo in a division or runs at a free rate; an optical-cell smoothing shapes the movement and a
// pick detector lowers the depth on attacks. Built on the control side; process,
// update_parameters and reset run on the render thread and never allocate.
struct HarmonicTremolo {
    static constexpr std::size_t value_count = 17;
    using Values = std::array<double, value_count>;  // value 4 holds the division's beats

    double lfo_phase = 0.0;
    bool started = false;
    Values values{};
    double cross_left = 0.0, cross_right = 0.0;
    double crossover = 0.0;  // G = g/(1 + g)
    double low_gain = 1.0, high_gain = 1.0;
    std::array<double, 4> optical{};  // left low, left high, right low, right high
    double optical_attack = 1.0, optical_release = 1.0;
    double peak = 0.0, slow = 0.0, hold = 0.0;
    double peak_decay = 0.0, slow_coefficient = 0.0;
    double pick_floor = 0.0, recovery_decay = 0.0;
    float sample_rate = 48000.0f;

    // Exactly 17 values, else the program stops with "harmonic tremolo descriptor shape".
    static HarmonicTremolo create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);

    // One frame at `tempo` beats per minute: a synced rate clamps it to 20..480, NaN counts as 120.
    std::pair<float, float> process(float l, float r, double tempo);

    void reset();

    bool is_idle() const { return cross_left == 0.0 && cross_right == 0.0; }

    // The four LFO values at phase x for the offsets, each in [−1, 1].
    static std::array<double, 4> lfo_values(double x, double symmetry, double shape, const std::array<double, 4>& offsets);

    // The LFO rate in Hz for the stored beats (0 = free) and the tempo.
    double rate_hz(double tempo) const;

private:
    void detector_coefficients();
};

}  // namespace velmora::fx
