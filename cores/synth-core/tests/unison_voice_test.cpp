/*
 * Checks a stack of detuned oscillators against worked numbers. TuningHelper::make builds each
 * voice from a rate, a waveform and a count; retune then takes a base frequency, an offset, shared
 * controls and six floats per oscillator. One retune call both sets the pitches and renders one
 * frame, so the tests advance time by calling it again. Many expected values repeat the float and
 * double steps exactly, because they are compared for equality.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/unison/unison_voice.hpp"

namespace velmora::synth {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

std::vector<float> oscillators(std::size_t n) {
    // Oscillator k starts at index 6k, so oscillator 1 has its ratio at 6 and its level at 8.
    // Tests below also set slot 3, the pan, and slot 5, a pulse width amount.
    std::vector<float> c(6 * n, 0.0f);
    for (std::size_t k = 0; k < n; ++k) c[6 * k] = c[6 * k + 2] = 1.0f;  // ratio 1, level 1
    return c;
}

TEST(UnisonVoice, ConstructionSpreadsTheStackAndClampsTheRate) {
    struct Case {
        float rate;
        std::size_t count;
        double rate_used;
        std::vector<double> spreads;
    };
    // Spreads run evenly from -1 to 1, so five oscillators step by 2 / 4 = 0.5. A NaN rate becomes
    // 48000, 1000 is raised to 8000 and 4e6 is lowered to 1536000.
    const Case cases[] = {
        {48000.0f, 1, 48000.0, {0.0}},
        {48000.0f, 2, 48000.0, {-1.0, 1.0}},
        {nan_f, 3, 48000.0, {-1.0, 0.0, 1.0}},
        {1000.0f, 5, 8000.0, {-1.0, -0.5, 0.0, 0.5, 1.0}},
        {4e6f, 0, 1536000.0, {}},
    };
    for (const Case& c : cases) {
        const UnisonVoice v = TuningHelper::make(c.rate, OscillatorFrequency::Saw, c.count);
        ASSERT_EQ(v.oscillators.size(), c.count);
        EXPECT_DOUBLE_EQ(v.highest_frequency, 0.45 * c.rate_used);
        EXPECT_EQ(v.normalisation_gain, 1.0);
        // The key holds a float's bits and starts as NaN, which needs isnan because NaN never
        // equals itself.
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(v.exponent_key)));
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(v.oscillators[i].spread, c.spreads[i]) << c.count << " " << i;
            const OscillatorFrequency& o = v.oscillators[i].oscillator;
            EXPECT_EQ(o.rate, static_cast<float>(c.rate_used));
            EXPECT_EQ(o.phase, 0.0f);
            EXPECT_EQ(o.triangle_state, -1.0f);
            EXPECT_EQ(o.increment, std::min(0.45f * o.rate, 440.0f) / o.rate);
            // The increment term wins at these rates: 110 / rate against about 6.7 / rate.
            EXPECT_EQ(o.leak, 1.0f - std::max(1.0f / (0.15f * o.rate), o.increment / 4.0f));
        }
    }
}

TEST(UnisonVoice, TwoOscillatorsSitFifteenCentsEitherSide) {
    UnisonVoice v = TuningHelper::make(48000.0f, OscillatorFrequency::Sine, 2);
    (void)v.retune(440.0f, 0.0f, 0.0f, {}, oscillators(2));
    for (std::size_t i = 0; i < 2; ++i) {
        const double cents = i == 0 ? -15.0 : 15.0;
        EXPECT_EQ(v.oscillators[i].ratio, std::exp2(cents / 1200.0));
        // The product is narrowed to float before the division, or the last bit could differ. The
        // pair lands near 436.20 and 443.83 Hz.
        EXPECT_EQ(v.oscillators[i].oscillator.increment, static_cast<float>(440.0 * std::exp2(cents / 1200.0)) / 48000.0f);
    }
    // A single oscillator has spread 0: no outer detune, its own pan only.
    UnisonVoice one = TuningHelper::make(48000.0f, OscillatorFrequency::Sine, 1);
    std::vector<float> c = oscillators(1);
    c[3] = 0.5f;
    (void)one.retune(440.0f, 0.0f, 0.0f, {100.0f, 1.0f, 1.0f, 1.0f, 0.5f}, c);
    EXPECT_EQ(one.oscillators[0].ratio, 1.0);
    EXPECT_EQ(one.oscillators[0].left, std::sqrt(0.5));
}

TEST(UnisonVoice, GainNormalisesByTheFullCountToTheExponent) {
    struct Case {
        std::size_t count;
        float exponent;
        double gain;
        std::size_t rendered;
    };
    // The gain is count^-exponent: 4^-0.5 = 0.5, while 7 and NaN both act as exponent 1 and give
    // 0.25. Twenty oscillators divide by 20 although 16 sound, and an empty stack gives infinity.
    for (const Case c : {Case{4, 0.5f, 0.5, 4}, Case{4, 0.0f, 1.0, 4}, Case{4, nan_f, 0.25, 4}, Case{4, 7.0f, 0.25, 4},
                         Case{20, 1.0f, 1.0 / 20.0, 16}, Case{0, 1.0f, std::pow(0.0, -1.0), 0}}) {
        UnisonVoice v = TuningHelper::make(48000.0f, OscillatorFrequency::Saw, c.count);
        const UnisonFrame f = v.retune(300.0f, 0.0f, 0.0f, {15.0f, 0.6f, c.exponent, 1.0f, 0.5f}, oscillators(c.count));
        EXPECT_EQ(v.normalisation_gain, c.gain) << c.count << " " << c.exponent;
        // Oscillators past the sixteenth neither render nor advance.
        for (std::size_t i = 0; i < c.count; ++i) {
            // Phase starts at 0 and one frame at 300 Hz moves it by about 0.006.
            const bool advanced = v.oscillators[i].oscillator.phase != 0.0f;
            EXPECT_EQ(advanced, i < c.rendered) << i;
        }
        if (c.count == 0) {
            // Infinity times a zero sum would be NaN and fail here.
            EXPECT_EQ(f.left, 0.0f);
        }
    }
}

TEST(UnisonVoice, PanGainsAndTheStereoSum) {
    UnisonVoice v = TuningHelper::make(48000.0f, OscillatorFrequency::Saw, 1);
    std::vector<float> c = oscillators(1);
    c[3] = -1.0f;
    const UnisonFrame f = v.retune(200.0f, 0.0f, 0.0f, {15.0f, 0.6f, 1.0f, 1.0f, 0.5f}, c);
    // Pan -1 gives sqrt(1 + 1) on the left and sqrt(1 - 1) on the right.
    EXPECT_EQ(v.oscillators[0].left, std::sqrt(2.0));
    EXPECT_EQ(v.oscillators[0].right, 0.0);
    EXPECT_EQ(f.left, static_cast<float>(static_cast<double>(f.outputs[0]) * std::sqrt(2.0)));
    EXPECT_EQ(f.right, 0.0f);
}

TEST(UnisonVoice, ControlsAreSanitisedAndFrequenciesClamped) {
    struct Case {
        float base, offset, ratio;
        float hz;
    };
    const Case cases[] = {
        {nan_f, 0, 1, 440.0f},           // base not finite: 440
        {100, nan_f, 1, 100.0f},          // offset not finite: 0
        {100, 0, nan_f, 100.0f},          // ratio not finite: the base unscaled
        {1000, 0, 100, 21600.0f},         // 64 x 1000 is held at 0.45 x rate
        {100, -5000, 1, 0.0f},            // a negative total is 0 Hz
        {100, 50, 2, 250.0f},             // the offset is added after the ratio
    };
    for (const Case& k : cases) {
        UnisonVoice v = TuningHelper::make(48000.0f, OscillatorFrequency::Pulse, 1);
        std::vector<float> c = oscillators(1);
        c[0] = k.ratio;
        c[5] = 0.4f;
        (void)v.retune(k.base, k.offset, 0.2f, {nan_f, nan_f, nan_f, nan_f, 0.5f}, c);
        // Spread is 0 here, but 0 times a NaN detune is still NaN, so the shared controls must be
        // replaced before use. Adding the offset first would make the last row 300, not 250.
        EXPECT_EQ(v.oscillators[0].oscillator.increment, k.hz / 48000.0f) << k.base << " " << k.offset << " " << k.ratio;
        EXPECT_EQ(v.oscillators[0].oscillator.pulse_width, 0.95f) << "0.4 + 0.5 + 0.2 clamps";
    }
}

TEST(UnisonVoice, CheckpointCopiesTheStack) {
    UnisonVoice live = TuningHelper::make(48000.0f, OscillatorFrequency::Triangle, 5);
    UnisonVoice twin = TuningHelper::make(48000.0f, OscillatorFrequency::Triangle, 5);
    const UnisonControls shared{12.0f, 0.3f, 0.7f, 2.0f, 0.4f};
    // Running 333 frames first takes the live stack away from its constructed state, so the twin
    // matches only if the copy carries that state.
    for (int n = 0; n < 333; ++n) (void)live.retune(250.0f, 3.0f, 0.0f, shared, oscillators(5));
    UnisonVoice::copy_checkpoint(twin, live);
    for (int n = 0; n < 50; ++n) {
        const UnisonFrame a = live.retune(250.0f, 3.0f, 0.0f, shared, oscillators(5));
        const UnisonFrame b = twin.retune(250.0f, 3.0f, 0.0f, shared, oscillators(5));
        ASSERT_EQ(a.outputs, b.outputs) << n;
        ASSERT_EQ(a.left, b.left) << n;
    }
}

TEST(UnisonVoiceDeathTest, ACheckpointOfAnotherCountStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UnisonVoice live = TuningHelper::make(48000.0f, OscillatorFrequency::Saw, 3);
    UnisonVoice twin = TuningHelper::make(48000.0f, OscillatorFrequency::Saw, 2);
    // The child's error output must contain this text, which ties the stop to the comparison of
    // counts 3 and 2.
    EXPECT_DEATH(UnisonVoice::copy_checkpoint(twin, live), "left == right");
}

}  // namespace
}  // namespace velmora::synth
