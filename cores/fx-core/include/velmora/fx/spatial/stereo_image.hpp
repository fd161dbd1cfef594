#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace velmora::fx {

// Node values in document order: width, bass mono cutoff Hz, bass mono slope (0 = 12, 1 = 24 dB
// per octave), mid trim dB, side shelf frequency Hz, side shelf gain dB, image monitor
// (0 stereo, 1 mid, 2 side), output trim dB.
struct StereoImageSettings {
    double monitor_a = 1.0;  // monitor weights: (1, 0) stereo, (0, 0) mid, (0, 1) side
    double monitor_b = 0.0;
    double width = 1.0;
    double bass_mono_hz = 0.0;  // 0 = off
    double slope = 0.0;
    double mid_trim_db = 0.0;
    double shelf_hz = 3500.0;
    double shelf_gain_db = 0.0;
    double output_trim_db = 0.0;

    // Values beyond the count or not finite take their defaults; all are clamped.
    static StereoImageSettings from_values(double sample_rate, std::span<const double> values);
};

// A state-variable section: integrator states and coefficients.
struct SvfSection {
    double ic1 = 0.0;
    double ic2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double k = 0.0;
};

// A value that reaches its target linearly in `count` steps.
struct LinearRamp {
    double current = 0.0;
    double target = 0.0;
    std::uint32_t count = 0;
};

// Mid/side width, bass mono, mid trim, side high shelf, monitor and output trim. Built at graph
// compile; update and process run on the graph's thread and never allocate. Choices fade over
// 8 ms.
struct StereoImage {
    StereoImageSettings settings;
    SvfSection bass_a;  // 12 dB/octave high-pass of the side
    SvfSection bass_b;  // B then C: 24 dB/octave
    SvfSection bass_c;
    SvfSection shelf;
    LinearRamp bass_mono;  // 1 while a cutoff is set
    LinearRamp slope;
    LinearRamp monitor_a;  // the two weights share monitor_a's count
    LinearRamp monitor_b;
    double mid_gain = 1.0;
    double output_gain = 1.0;
    double shelf_a = 1.0;  // 10^(gain/40)
    float sample_rate = 48000.0f;
    std::uint32_t ramp_length = 384;
    float width_factor = 1.0f;

    static StereoImage create(float sample_rate, std::span<const double> values);
    void update(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    // Clears the four sections and lets every ramp jump to its target.
    void reset();
    bool is_idle() const;
};

}  // namespace velmora::fx
