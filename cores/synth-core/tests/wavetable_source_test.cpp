/*
 * Checks how a wavetable source picks a band-limited level, blends it with the next, reads a frame
 * and advances its phase. Small hand-made banks give samples that can be worked out by hand. A
 * source is prepared from a shared bank and a start phase, then play renders one sample at a time;
 * the sample is read at the current phase before the phase steps, so successive calls depend on
 * each other.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/wavetable_source.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Levels of constant frames, so that a sample shows which levels were blended and how.
std::shared_ptr<const WavetableBank> constant_levels(std::vector<std::pair<std::uint64_t, float>> levels) {
    // Each level holds a single frame of 8 equal samples, so the phase has no effect on the
    // result. Levels keep the order given, which is richest first in the test below.
    auto bank = std::make_shared<WavetableBank>();
    for (auto [harmonics, value] : levels) bank->levels.push_back({{std::vector<float>(8, value)}, harmonics});
    return bank;
}

float play(WavetableSource& s, float hz, float rate = 48000.0f, float position = 0.0f) {
    const float in[] = {hz, 0.0f, 0.0f, 0.0f, position};
    const float c[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return s.render(in, c, rate);
}

TEST(WavetableSource, TheLevelAndCrossfadeFollowTheFrequency) {
    // At 48 kHz the limits are 21600 / h: 337.5 Hz for 64 harmonics, 1350 Hz for 16, 5400 Hz for 4.
    auto bank = constant_levels({{64, 1.0f}, {16, 2.0f}, {4, 3.0f}});
    struct Case {
        float hz;
        std::size_t level;
        float sample;
    };
    // Level 1 fades from the limit of level 0 up to its own: 843.75 Hz is halfway from 337.5 to
    // 1350, giving 2.5. At a limit the fade is complete, so 337.5 Hz still selects level 0 but
    // already sounds as 2.
    const Case cases[] = {
        {100.0f, 0, 1.0f},     {168.75f, 0, 1.0f},  // level 0 fades from half its limit
        {253.125f, 0, 1.5f},   {-253.125f, 0, 1.5f}, {337.5f, 0, 2.0f},
        {843.75f, 1, 2.5f},    {1350.0f, 1, 3.0f},  {3000.0f, 2, 3.0f},
        {10000.0f, 2, 3.0f},  // no level passes: the last
        {nan_f, 0, 1.0f},
    };
    for (const Case& k : cases) {
        // level_for gets a finite, non-negative frequency; NaN counts as 0 and a negative one by
        // its size.
        const double a = std::isfinite(k.hz) ? std::abs(static_cast<double>(k.hz)) : 0.0;
        EXPECT_EQ(bank->level_for(a, 48000.0f), k.level) << k.hz;
        WavetableSource s = WavetableSource::prepare(bank, 0.0f, 0);
        EXPECT_FLOAT_EQ(play(s, k.hz), k.sample) << k.hz;
    }
    // One level never fades.
    WavetableSource single = WavetableSource::prepare(constant_levels({{64, 0.5f}}), 0.0f, 0);
    EXPECT_EQ(play(single, 10000.0f), 0.5f);
}

TEST(WavetableSource, FramePositionAndCatmullRomRead) {
    const std::vector<std::vector<float>> frames = {std::vector<float>(4, 0.25f), std::vector<float>(4, 0.75f)};
    struct Case {
        float position, want;
    };
    // Position 0.5 blends the two frames equally, positions outside clamp to the first or last
    // frame, and NaN reads the first.
    for (const Case k : {Case{0.5f, 0.5f}, Case{2.0f, 0.75f}, Case{-1.0f, 0.25f}, Case{nan_f, 0.25f}})
        EXPECT_FLOAT_EQ(WavetableBank::lookup(frames, 0.3, k.position), k.want) << k.position;
    const std::vector<std::vector<float>> wave = {{0.0f, 1.0f, 0.0f, -1.0f}};
    EXPECT_FLOAT_EQ(WavetableBank::lookup(wave, 0.25, 0.0f), 1.0f);
    // Halfway between samples 0 and 1 the neighbours are -1, 0, 1, 0, the first wrapped from the
    // end: (1 + 0 + 9 - 0) / 16 = 0.625, where a linear read would give 0.5.
    EXPECT_FLOAT_EQ(WavetableBank::lookup(wave, 0.125, 0.0f), 0.625f);
    EXPECT_FLOAT_EQ(WavetableBank::lookup(wave, 1.125, 0.0f), 0.625f);  // the phase wraps
    EXPECT_FLOAT_EQ(WavetableBank::lookup(wave, -0.875, 0.0f), 0.625f);
}

TEST(WavetableSource, PhaseRunsBothWaysAndUnusableValuesGiveSilence) {
    auto bank = std::make_shared<WavetableBank>();
    bank->levels.push_back({{{0.0f, 1.0f, 0.0f, -1.0f}}, 1});
    WavetableSource up = WavetableSource::prepare(bank, 0.0f, 0), down = WavetableSource::prepare(bank, 0.0f, 0);
    (void)play(up, 12000.0f);
    (void)play(down, -12000.0f);
    EXPECT_EQ(up.phase, 0.25);
    // One step of -12000 / 48000 = -0.25 wraps to 0.75.
    EXPECT_EQ(down.phase, 0.75);
    EXPECT_FLOAT_EQ(play(up, 12000.0f), 1.0f);
    // Beyond 0.45 × rate the phase steps at the limit.
    WavetableSource fast = WavetableSource::prepare(bank, 0.0f, 0);
    (void)play(fast, 40000.0f);
    EXPECT_DOUBLE_EQ(fast.phase, 0.45);
    // A NaN frequency keeps the phase; an infinite rate plays silence.
    (void)play(fast, nan_f);
    EXPECT_DOUBLE_EQ(fast.phase, 0.45);
    EXPECT_EQ(play(fast, 100.0f, std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(WavetableSource, ResetsAndCheckpointsCarryThePhase) {
    auto bank = constant_levels({{1, 1.0f}});
    WavetableSource live = WavetableSource::prepare(bank, 1.25f, 0);
    EXPECT_EQ(live.phase, 0.25);
    (void)play(live, 4800.0f);
    WavetableSource twin = WavetableSource::prepare(bank, 0.0f, 0);
    // The destination comes first: twin takes over the phase of live.
    WavetableSource::copy_checkpoint(twin, live);
    EXPECT_EQ(twin.phase, live.phase);
    live.reset_phase(nan_f);
    EXPECT_EQ(live.phase, 0.0);
}

TEST(WavetableSourceDeathTest, WrongPairingsStop) {
    auto bank = constant_levels({{1, 1.0f}});
    // The bank is valid here, so only the third argument can cause the stop. The anchors require
    // this message to be the whole error output.
    EXPECT_DEATH((void)WavetableSource::prepare(bank, 0.0f, 1),
                 "^internal error: entered unreachable code: compiler restricts Reconstructed20 to FM\n$");
    EXPECT_DEATH((void)WavetableSource::prepare(nullptr, 0.0f, 0), "wavetable bank holds a level");
}

}  // namespace
}  // namespace velmora::synth::modular
