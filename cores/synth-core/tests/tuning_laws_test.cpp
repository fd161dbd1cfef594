/*
 * Checks how pitch controls become a frequency and how the double precision oscillator stores it.
 * One table runs through both the cached float path and the double path, each with its own
 * tolerance. The oscillator tests then cover frequency limits, start phases, the triangle
 * integrator and the fallbacks used at construction. NaN passes through the tuning step and is
 * only replaced when the oscillator takes the frequency.
 */
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/instruments/oscillator.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::modular {
namespace {

// The inputs are hertz, semitones and an offset in hertz; the controls are a ratio, semitones and
// cents. The last table row shows the order: 100 * 2 + 5 = 205, so the offset is not scaled by the
// ratio.
struct TuningCase {
    const char* name;
    std::array<float, 3> inputs;
    std::array<float, 3> controls;
    double hz;
};

TEST(TuningLaws, BothPrecisionsFollowOneTable) {
    // In the clamped row 200 + 96 semitones are cut to 192, which is 16 octaves, and 1 Hz becomes
    // 2^16 = 65536 Hz.
    const TuningCase cases[] = {
        {"unity", {440, 0, 0}, {1, 0, 0}, 440.0},
        {"octave up", {440, 0, 0}, {1, 12, 0}, 880.0},
        {"cents as a semitone", {440, 0, 0}, {1, 0, 100}, 440.0 * std::exp2(1.0 / 12.0)},
        {"transpose as a semitone", {440, 0, 0}, {1, 1, 0}, 440.0 * std::exp2(1.0 / 12.0)},
        {"clamped to 192 semitones", {1, 200, 0}, {1, 96, 0}, 65536.0},
        {"ratio and offset", {100, 0, 5}, {2, 0, 0}, 205.0},
    };
    for (const TuningCase& c : cases) {
        TuningCache cache;
        const float hz32 = tuning::pitch_ratio(cache, c.inputs, c.controls);
        EXPECT_NEAR(hz32, c.hz, c.hz * 1e-6) << c.name;
        // Repeats the call with unchanged arguments; the result must match bit for bit, whether it
        // is computed or remembered.
        EXPECT_EQ(tuning::pitch_ratio(cache, c.inputs, c.controls), hz32) << c.name << " from the cache";
        Binary64Tuning wide;
        EXPECT_NEAR(wide.frequency(std::span<const float>(c.inputs), std::span<const float>(c.controls)), c.hz,
                    c.hz * 1e-12)
            << c.name;
    }
}

TEST(TuningLaws, NaNSemitonesReachTheLimitAs440) {
    TuningCache cache;
    const std::array<float, 3> in{440, std::numeric_limits<float>::quiet_NaN(), 0}, c{1, 0, 0};
    // The semitone clamp must let NaN through, so that the frequency setter below is the one place
    // that turns it into 440.
    EXPECT_TRUE(std::isnan(tuning::pitch_ratio(cache, in, c)));
    PreciseOscillator o = PreciseOscillator::make(48000.0, PreciseOscillator::Saw, 0.0);
    o.set_hz(tuning::pitch_ratio(cache, in, c));
    EXPECT_EQ(o.hz(), 440.0);
}

TEST(PreciseOscillatorLaws, FrequencyLimitsAndLeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double asked;
        double stored;
    };
    // The upper limit is 0.45 of the rate, multiplied in float; the check below confirms that this
    // product is exactly 21600. Negative requests become 0.
    const Case cases[] = {{30000.0, static_cast<double>(0.45f * 48000.0f)}, {-5.0, 0.0}, {nan, 440.0}, {1000.0, 1000.0}};
    EXPECT_EQ(static_cast<double>(0.45f * 48000.0f), 21600.0);
    for (const Case& c : cases) {
        PreciseOscillator o = PreciseOscillator::make(48000.0, PreciseOscillator::Saw, 0.0);
        o.set_hz_f64(c.asked);
        EXPECT_EQ(o.hz(), c.stored) << c.asked;
        // The asked values are exact in float, so the float setter has to store the same result as
        // the double one.
        o.set_hz(static_cast<float>(c.asked));
        EXPECT_EQ(o.hz(), c.stored) << c.asked;
    }
    PreciseOscillator o = PreciseOscillator::make(48000.0, PreciseOscillator::Saw, 0.0);
    o.set_hz_f64(10.0);
    // Low pitches use a constant decay of 1/7200, while high ones follow a quarter of the
    // increment.
    EXPECT_DOUBLE_EQ(o.triangle_decay, 1.0 / 7200.0);
    o.set_hz_f64(10000.0);
    EXPECT_DOUBLE_EQ(o.triangle_decay, o.increment / 4.0);
}

TEST(PreciseOscillatorLaws, StartPhaseSplitsExactlyAndSeedsTheTriangle) {
    struct Case {
        double start;
        double phase;
        double triangle;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // One cycle of phase spans the sample rate, so -0.25 wraps to 0.75 and is stored as 36000. The
    // triangle seed equals 1 - 4|p - 0.5| for the wrapped phase p: 1 at 0.5, 0 at 0.25 and 0.75,
    // and -1 at 0. An infinite start counts as 0.
    const Case cases[] = {{-0.25, 0.75 * 48000.0, 0.0}, {1.25, 0.25 * 48000.0, 0.0}, {inf, 0.0, -1.0},
                          {0.5, 24000.0, 1.0},          {0.0, 0.0, -1.0}};
    for (const Case& c : cases) {
        PreciseOscillator o = PreciseOscillator::make(48000.0, PreciseOscillator::Saw, 0.0);
        o.reset_f64(c.start);
        // The phase is kept as two parts, and only their sum is compared, so the split between
        // them may change freely.
        EXPECT_EQ(o.phase.high + o.phase.low, c.phase) << c.start;
        EXPECT_EQ(o.triangle_state, c.triangle) << c.start;
        o.reset_f32(static_cast<float>(c.start));
        EXPECT_EQ(o.phase.high + o.phase.low, c.phase) << c.start;
    }
}

TEST(PreciseOscillatorLaws, ConstructionAndWaveformSwitch) {
    const PreciseOscillator low = PreciseOscillator::make(std::numeric_limits<double>::quiet_NaN(), 1, 0.0);
    EXPECT_EQ(low.rate(), 8000.0);
    EXPECT_EQ(low.hz(), 440.0);
    EXPECT_EQ(low.pulse_width, 0.5);

    PreciseOscillator o = PreciseOscillator::make(48000.0, PreciseOscillator::Saw, 0.5);
    // A wrong value is planted so that reseeding can be seen. Switching from saw must replace it
    // with 1, the triangle's value at phase 0.5; setting triangle again must leave it alone.
    o.triangle_state = 0.25;
    o.set_waveform(PreciseOscillator::Triangle);
    EXPECT_EQ(o.triangle_state, 1.0);
    o.triangle_state = 0.25;
    o.set_waveform(PreciseOscillator::Triangle);
    EXPECT_EQ(o.triangle_state, 0.25) << "triangle to triangle keeps the integrator";
}

}  // namespace
}  // namespace velmora::synth::modular
