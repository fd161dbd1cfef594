#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/multiband/crossover.hpp"
#include "velmora/fx/oversample/oversampler.hpp"

namespace velmora::fx {

enum class DriveCurve : std::uint64_t { Algebraic = 0, Cubic = 1, Biased = 2 };
enum class DriveMonitor : std::uint64_t { Mix = 0, Difference = 1, LowSolo = 2, MidSolo = 3, HighSolo = 4 };

// A 4 ms glide that ends exactly on its target once within 1e-7 of it.
struct SettlingGlide {
    double value = 0.0;
    double target = 0.0;
    double coefficient = 1.0;

    double step();
    void snap() {
        if (std::isfinite(target)) value = target;
    }
};

// One band of the harmonic drive: both channels' oversamplers, the 42-frame dry and transient
// delays that line up with them, the curve weights, a 5 Hz DC blocker and the transient detector.
struct DriveBand {
    std::array<Oversampler, 2> oversamplers;
    std::array<std::array<float, 2>, Oversampler::delay> dry{};
    std::array<float, Oversampler::delay> transient{};
    std::array<SettlingGlide, 3> weights;  // Algebraic, Cubic, Biased
    std::uint64_t curve = 0;
    std::array<float, 2> dc_state{};
    float drive_db = 0.0f;
    float drive_gain = 1.0f;
    float compensation_gain = 1.0f;
    float mix = 0.0f;
    float level_gain = 1.0f;
    float protection = 0.0f;
    float fast = 0.0f;
    float slow = 0.0f;
    float fast_coefficient = 1.0f;  // 0.6 ms
    float slow_coefficient = 1.0f;  // 24 ms
    float dc_coefficient = 0.0f;

    static DriveBand create(float sample_rate, float drive_db, float curve, float mix, float level_db,
                            double protection, float compensation);

    // One sample through the oversampled curves, blended by the weights; one-hot weights
    // evaluate only their curve.
    static float drive(Oversampler& o, float x, float gain, const std::array<float, 3>& w);
    // drive() of N channels side by side, x in and out.
    template <std::size_t N>
    static void drive_channels(const std::array<Oversampler*, N>& o, std::array<float, N>& x, float gain,
                               const std::array<float, 3>& w);

    // The detector's transient value (0 while the fast envelope trails).
    float transient_value() const { return std::max(fast - slow, 0.0f) / (fast + 0.01f); }
};

// The harmonic drive node: a Linkwitz–Riley three-band split of each channel, each band driven
// through a four-times oversampled curve and blended with its own dry signal, the wet share
// lowered on attacks, then levelled and summed; monitors for the difference the drive makes and
// for each band alone, with 4 ms crossfades on curve and monitor changes. Built on the control
// side; process, update_parameters and reset run on the render thread and never allocate.
struct HarmonicDrive {
    static constexpr std::size_t value_count = 21;
    using Values = std::array<double, value_count>;

    std::array<DriveBand, 3> bands;
    std::pair<double, double> frequencies{180.0, 2800.0};
    Crossover left;
    Crossover right;
    std::array<SettlingGlide, 5> monitor;  // one per DriveMonitor
    std::uint64_t delay_index = 0;         // 0..41, shared
    Values values{};
    float sample_rate = 48000.0f;
    float parallel_mix = 1.0f;
    float output_gain = 1.0f;

    // Exactly 21 values, else the program stops with "harmonic drive descriptor shape".
    static HarmonicDrive create(float sample_rate, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float l, float r);
    void reset();
    bool is_idle() const;

    static std::array<float, 3> curve_weights(DriveBand& band);
    std::array<float, 5> monitor_gains();
};

}  // namespace velmora::fx
