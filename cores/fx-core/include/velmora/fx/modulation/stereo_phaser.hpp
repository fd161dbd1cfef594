#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace velmora::fx {

// What both channels share for one frame.
struct PhaserFrameValues {
    double feedback = 0.0;  // share of the feedback memory added to the input
    double damping = 1.0;   // one-pole coefficient of the feedback memory, 0..1
    double wet_trim = 1.0;  // linear gain of the tapped sum
    float protection = 0.0f;  // one-pole coefficient of the bass protection, 0 = off
    float mix = 0.0f;
};

// Weights of the outputs after the 4th, 6th, 8th and 12th section.
using PhaserTapWeights = std::array<double, 4>;

// One channel of the stereo phaser: twelve first-order all-passes (k + z⁻¹)/(1 + k·z⁻¹) in
// normalised lattice form whose coefficients glide by a per-sample increment, a damped feedback
// of the tapped sum and two one-pole high-passes on the wet difference that keep the lows dry.
struct StereoPhaserChannel {
    struct Section {
        double state = 0.0;
        double k = 0.0;  // |k| < 1
        double increment = 0.0;
    };
    std::array<Section, 12> sections{};
    double feedback_memory = 0.0;
    float protection_1 = 0.0f;
    float protection_2 = 0.0f;

    // One sample. Render thread; one square root per section and no other function.
    float process(float x, const PhaserFrameValues& frame, const PhaserTapWeights& taps);

    bool is_idle() const;
};

// The stereo phaser node: twelve gliding all-pass sections per channel spread around a centre
// swept by a sine/triangle LFO (free or in beats of the graph's tempo) blended with an input
// envelope, the channels a set phase and pitch apart. Coefficients are designed once per control
// interval (fs/4000 frames) and glide linearly in between; the number of sections heard
// crossfades when it changes. Built on the control side; process, update_parameters and reset
// run on the render thread and never allocate.
struct StereoPhaser {
    static constexpr std::size_t value_count = 16;
    using Values = std::array<double, value_count>;

    std::array<StereoPhaserChannel, 2> channels;
    double lfo_phase = 0.0;  // cycles, [0, 1)
    double envelope = 0.0;
    double attack = 1.0;   // 4 ms
    double release = 1.0;  // from "Envelope release"
    PhaserTapWeights weights{};
    double crossfade = 1.0;  // 3.5 ms
    double spread_cache = 0.0;
    std::array<double, 12> spread_factors{};
    std::uint64_t stage_index = 1;  // 0..3: 4, 6, 8 or 12 sections
    std::uint64_t control_interval = 12;
    std::uint64_t control_counter = 0;
    PhaserFrameValues frame;
    Values values{};
    float sample_rate = 48000.0f;
    bool started = false;

    // Exactly 16 values, else the program stops with "stereo phaser descriptor shape".
    static StereoPhaser create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);

    // One frame at `tempo` beats per minute; a tempo that is not finite or not above 0 counts as
    // 120, so the sweep never turns NaN.
    std::pair<float, float> process(float l, float r, double tempo);

    void reset();

    bool is_idle() const { return channels[0].is_idle() && channels[1].is_idle(); }

    // The LFO rate in Hz for the stored values and the tempo.
    double rate_hz(double tempo) const;

private:
    void design();
    void compute_coefficients(bool all, std::span<const double> v);
};

}  // namespace velmora::fx
