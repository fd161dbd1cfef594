/*
 * Drives StereoDetune at 48 kHz with sines, noise and constants and checks pitch, splices, delay
 * changes, exact dry passage, idle state and allocations. The tests start from one set of default
 * values, overwrite entries through the index constants of StereoDetune and build an instance with
 * make. After process calls they read the voice state directly, so the crossfade fields, offset
 * and home are part of what is tested.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_probe.hpp"
#include "zero_crossings.hpp"
#include "velmora/fx/stretch/stereo_detune.hpp"

namespace velmora::fx {
namespace {

using Values = std::array<double, 17>;
constexpr Values defaults{1, 1, -9, 12, 17, 0.28, -0.84, 28, 0.28, 0.84, 130, 8800, 1.5, 0.31, 0.45, 68, 0};

StereoDetune make(const Values& v) { return StereoDetune::create(StereoDetuneLayout::at(48000.0f), v); }

// Voice A alone, wet only, panned hard left, no drift, ducking or low cut.
Values voice_a(double cents) {
    Values v = defaults;
    v[StereoDetune::DryLevel] = 0.0, v[StereoDetune::DetuneA] = cents, v[StereoDetune::LevelA] = 1.0;
    v[StereoDetune::PanA] = -1.0, v[StereoDetune::LevelB] = 0.0, v[StereoDetune::LowCutHz] = 0.0;
    v[StereoDetune::HighCutHz] = 18000.0, v[StereoDetune::DriftDepth] = 0.0, v[StereoDetune::Protection] = 0.0;
    return v;
}

TEST(StereoDetune, MeasuredRatioFollowsTheDetuneAcrossSplices) {
    const std::vector<double> x = probe::sine(440.0, 48000.0, 48000 * 2 + 4800, 0.5);
    double input_step = 0;
    for (std::size_t i = 1; i < x.size(); ++i) input_step = std::max(input_step, std::fabs(x[i] - x[i - 1]));
    for (const double cents : {-50.0, -12.0, 12.0, 50.0}) {
        StereoDetune d = make(voice_a(cents));
        std::vector<double> y;
        int splices = 0;
        for (const double s : x) {
            const std::uint64_t before = d.voices[0].crossfade_active;
            y.push_back(d.process(static_cast<float>(s), 0.0f).first);
            // A crossfade lasts many frames, so the step from zero to non-zero is what counts: one
            // splice, one count.
            if (before == 0 && d.voices[0].crossfade_active != 0) ++splices;
        }
        // At 12 cents the ratio is 2^(12/1200) ≈ 1.00696, so the 440 Hz sine should come out near
        // 443.06 Hz.
        const double measured = probe::zero_crossing_hz(y, 4800, 48000.0) / 440.0;
        EXPECT_NEAR(1200.0 * std::log2(measured), cents, 0.2) << cents << " cents, " << splices << " splices";
        // The read position drifts by ratio − 1 samples per frame: over the 100800 frames about
        // 2950 samples at +50 cents but 700 at +12, so a larger detune has to splice more often.
        EXPECT_GE(splices, std::fabs(cents) > 20 ? 4 : 1) << cents;
        double output_step = 0;
        // Starts past frame 4800 to leave out the jump from silence when the delayed sine sets in.
        for (std::size_t i = 4801; i < y.size(); ++i) output_step = std::max(output_step, std::fabs(y[i] - y[i - 1]));
        // The shifted sine's own largest step grows with the ratio; a splice may not add to it.
        EXPECT_LE(output_step, 1.05 * input_step * measured) << cents;
    }
}

TEST(StereoDetune, PanGainsAndUnpitchedVoice) {
    EXPECT_EQ(detune_pan(-1.0), (std::pair{1.0f, 0.0f}));
    EXPECT_EQ(detune_pan(1.0), (std::pair{0.0f, 1.0f}));
    EXPECT_NEAR(detune_pan(0.0).first, 0.70710678, 1e-7);
    EXPECT_NEAR(detune_pan(0.0).second, 0.70710678, 1e-7);
    // Detune 0 without drift: a plain delayed copy at the home delay (17 ms = 816 samples).
    StereoDetune d = make(voice_a(0.0));
    const std::vector<double> x = probe::noise(4800, 5, 0.5);
    std::vector<double> y;
    for (const double s : x) y.push_back(d.process(static_cast<float>(s), 0.0f).first);
    EXPECT_EQ(d.voices[0].offset, 0.0);
    EXPECT_EQ(d.voices[0].crossfade_active, 0u);
    double energy = 0;
    for (const double v : y) energy += v * v;
    // Silence all through would pass the zero check below, so the output must also carry energy.
    EXPECT_GT(energy, 1.0);
    for (std::size_t i = 0; i < 815; ++i) ASSERT_EQ(y[i], 0.0) << i;
}

TEST(StereoDetune, HomeDelayChangeCrossfadesAndDryPasses) {
    Values v = voice_a(12.0);
    StereoDetune d = make(v);
    for (int i = 0; i < 1000; ++i) d.process(0.1f, 0.1f);
    v[StereoDetune::DelayA] = 30.0;
    d.update_parameters(v);
    // One frame after the update the new home delay is set, 30 · 48 = 1440 samples, and the voice
    // is already fading.
    d.process(0.1f, 0.1f);
    EXPECT_EQ(d.voices[0].crossfade_active, 1u);
    EXPECT_EQ(d.voices[0].home, 30.0 * 48.0);
    EXPECT_EQ(d.voices[0].crossfade_length, 288u) << "6 ms";

    Values dry = defaults;
    dry[StereoDetune::WetLevel] = 0.0;
    StereoDetune pass = make(dry);
    for (const double s : probe::noise(2000, 6, 0.5)) {
        // Opposite signs on the two channels make a swap or a mix of left and right visible.
        const auto [l, r] = pass.process(static_cast<float>(s), static_cast<float>(-s));
        ASSERT_EQ(l, static_cast<float>(s));
        ASSERT_EQ(r, static_cast<float>(-s));
    }
}

TEST(StereoDetune, SilentReferenceLandsOnTheCentre) {
    const StereoDetune d = make(defaults);
    // No input has been processed, and the expected 850 is the midpoint of 700 and 1000.
    EXPECT_EQ(d.render_voices(0, 900.0, 700.0, 1000.0, 850.0), 850.0);
}

TEST(StereoDetune, IdleResetAndNoAllocation) {
    StereoDetune d = make(defaults);
    EXPECT_TRUE(d.is_idle());
    const std::vector<double> x = probe::sine(440.0, 48000.0, 48000, 0.5);
    Values changed = defaults;
    changed[StereoDetune::DetuneA] = 50.0, changed[StereoDetune::PanB] = 0.2, changed[StereoDetune::VoiceInput] = 1.0;
    // The input and the changed values are built beforehand, so the count covers process, one
    // parameter change in mid-signal and reset.
    const auto count = probe::allocations_during([&] {
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (i == 100) d.update_parameters(changed);
            d.process(static_cast<float>(x[i]), static_cast<float>(-x[i]));
        }
        d.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(d.is_idle());
    for (const double s : x) d.process(static_cast<float>(s), 0.0f);
    EXPECT_FALSE(d.is_idle());
    // Silence has to bring it back to idle within ten seconds, 480000 frames; nullopt means the
    // bound ran out first.
    const auto frames =
        probe::runs_until_idle([&] { d.process(0.0f, 0.0f); }, [&] { return d.is_idle(); }, 48000 * 10);
    EXPECT_TRUE(frames.has_value());
}

TEST(StereoDetuneDeathTest, DescriptorShape) {
    const std::array<double, 16> sixteen{};
    EXPECT_DEATH(StereoDetune::create(StereoDetuneLayout::at(48000.0f), sixteen), "stereo detune descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
