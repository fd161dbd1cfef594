/*
 * Runs the contour envelope node one sample at a time at 48 kHz and compares its stage, length and
 * level with figures worked out from the settings. The fixture keeps the control values beside the
 * envelope state; tests edit the controls between ticks and pass the changed flag when the edit
 * should count. Stage times are in milliseconds, so 1 ms is 48 samples.
 */
#include <array>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/contour_envelope.hpp"

namespace velmora::synth::modular {
namespace {

using Params = std::array<float, contour_slot::count>;

// delay, attack, hold, decay, sustain, release, three curvatures, reset on gate, level.
Params params(float delay, float attack, float hold, float decay, float sustain, float release, float attack_curve = 0,
              float reset = 0) {
    return {delay, attack, hold, decay, sustain, release, attack_curve, 0, 0, reset, 1};
}

// An edit to p takes effect on a tick with `changed` set; until then s runs on the settings it
// already has.
struct Contour {
    Params p;
    ContourState s;
    explicit Contour(Params values) : p(values), s(ContourState::make(48000.0, {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]})) {}
    float tick(bool gate, bool changed = false) { return ContourAdapter::tick(s, gate ? 1.0f : 0.0f, changed, p); }
};

TEST(ContourEnvelope, ZeroTimesReachTheSustainInOneSample) {
    Contour c(params(0, 0, 0, 0, 0.7f, 0));
    EXPECT_EQ(c.tick(true), 0.7f);
    EXPECT_EQ(c.s.stage, ContourStage::Sustain);
}

TEST(ContourEnvelope, OneMillisecondAttackIs48Samples) {
    Contour c(params(0, 1, 0, 100, 0.5f, 100));
    double worst = 0.0;
    // After tick k the level is k/48, such as 0.5 after 24. Tick 48 lands on 1 and leaves the
    // stage in the same call, so the loop stops at 47.
    for (int k = 1; k < 48; ++k) {
        c.tick(true);
        ASSERT_EQ(c.s.stage, ContourStage::Attack) << k;
        worst = std::max(worst, std::fabs(c.s.level - k / 48.0));
    }
    c.tick(true);
    EXPECT_EQ(c.s.level, 1.0) << "exactly 1 at the end of the attack";
    EXPECT_NE(c.s.stage, ContourStage::Attack);
    EXPECT_LT(worst, 1e-15);
}

TEST(ContourEnvelope, CurvatureBendsTheAttack) {
    for (const float v : {8.0f, -8.0f}) {
        Contour c(params(0, 10, 0, 100, 0.5f, 100, v));
        // On the curve expm1(v·x)/expm1(v), x = 0.5 gives about 0.018 for +8 and 0.982 for -8.
        for (int k = 0; k < 240; ++k) c.tick(true);  // half of the 480-sample attack
        if (v > 0) {
            EXPECT_LT(c.s.level, 0.05) << "+8 stays near the start";
        } else {
            EXPECT_GT(c.s.level, 0.95) << "-8 rises almost at once";
        }
        std::printf("curvature %+.0f: level %.4f halfway through the attack\n", v, c.s.level);
    }
}

TEST(ContourEnvelope, GateFallingInTheDelayAtZeroGoesIdle) {
    Contour c(params(10, 5, 0, 100, 0.5f, 100, 0, 1));
    c.tick(true);
    EXPECT_EQ(c.s.stage, ContourStage::Delay);
    c.tick(false);
    EXPECT_EQ(c.s.stage, ContourStage::Idle);
    EXPECT_EQ(c.s.length, 0u);
    // With a level the fall starts the release instead, and a release is not restarted.
    Contour d(params(0, 1, 0, 100, 0.5f, 100));
    // Ten of the 48 attack samples leave the level near 0.21, so the falling gate has something to
    // release: 100 ms, 4800 samples.
    for (int k = 0; k < 10; ++k) d.tick(true);
    d.tick(false);
    EXPECT_EQ(d.s.stage, ContourStage::Release);
    EXPECT_EQ(d.s.length, 4800u);
}

TEST(ContourEnvelope, SustainChangeReentersTheDecay) {
    Contour c(params(0, 1, 0, 10, 0.7f, 100));
    for (int k = 0; k < 1000; ++k) c.tick(true);
    ASSERT_EQ(c.s.stage, ContourStage::Sustain);
    EXPECT_EQ(c.s.level, static_cast<double>(0.7f));
    c.p[4] = 0.3f;
    // This tick replans and also runs the first of the 480 decay samples, which is why the loop
    // below makes 479 more.
    c.tick(true, true);
    EXPECT_EQ(c.s.stage, ContourStage::Decay);
    EXPECT_EQ(c.s.length, 480u) << "a full decay";
    for (int k = 1; k < 480; ++k) c.tick(true);
    EXPECT_EQ(c.s.stage, ContourStage::Sustain);
    EXPECT_EQ(c.s.level, static_cast<double>(0.3f));
    c.p[4] = 0.2f;
    c.tick(true, false);
    EXPECT_EQ(c.s.stage, ContourStage::Sustain) << "settings wait for the controls-changed flag";
}

TEST(ContourEnvelope, LongerReleaseStretchesOnlyTheRest) {
    Contour c(params(0, 0, 0, 0, 1.0f, 100));
    c.tick(true);
    c.tick(false);  // release from 1 over 4800 samples
    // With the tick above this makes 2400 of 4800 release samples, so the straight fall stands at
    // 0.5.
    for (int k = 1; k < 2400; ++k) c.tick(false);
    const double halfway = c.s.level;
    c.p[5] = 200.0f;  // 9600 samples: 7200 remain
    c.tick(false, true);
    EXPECT_EQ(c.s.length, 9600u);
    EXPECT_EQ(c.s.elapsed, 2401u);
    EXPECT_LT(c.s.level, halfway);
    EXPECT_GT(c.s.level, halfway * 0.99);
    // Starts at 1 because the tick with the changed flag already ran one of the 9600 - 2400 = 7200
    // samples left.
    int more = 1;
    while (c.s.stage == ContourStage::Release && more < 20000) c.tick(false), ++more;
    EXPECT_EQ(more, 7200);
    EXPECT_EQ(c.s.level, 0.0);
}

TEST(ContourEnvelope, SegmentLengthsAreCapped) {
    EXPECT_EQ(ContourEnvelope::samples(1.0, 48000.0), 48u);
    EXPECT_EQ(ContourEnvelope::samples(-5.0, 48000.0), 0u);
    EXPECT_EQ(ContourEnvelope::samples(1e12, 1536000.0), 4294967295u);
    Contour c(params(0, 0, 0, 0, 0.5f, 0));
    c.s.reset();
    EXPECT_EQ(c.s.stage, ContourStage::Idle);
    // note_start raises the gate and enters the delay, so the gate of the next tick decides
    // between idle and the run to the sustain.
    ContourAdapter::note_start(c.s, c.p);
    EXPECT_TRUE(c.s.gate);
    EXPECT_EQ(c.s.stage, ContourStage::Delay);
    EXPECT_EQ(c.tick(false), 0.0f) << "a low gate next finds the delay at level 0: idle";
    EXPECT_EQ(c.s.stage, ContourStage::Idle);
    ContourAdapter::note_start(c.s, c.p);
    EXPECT_EQ(c.tick(true), 0.5f) << "a held gate runs on to the sustain";
}

}  // namespace
}  // namespace velmora::synth::modular
