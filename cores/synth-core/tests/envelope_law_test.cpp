/*
 * Checks the envelope law in its binary64 and binary32 forms: how settings are corrected, which
 * coefficients follow from them and how the stages run. EnvelopeLaw::make corrects the times and
 * derives the coefficients; start and release then switch stages, and each AdsrEnvelope::next
 * advances the law by one sample and returns its output. The stage and level live in the law
 * itself, so a test can read them between samples. Exact comparisons are used where the arithmetic
 * must match bit for bit, and bounds where only the shape matters.
 */
#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/modular/nodes/envelope_law.hpp"

namespace velmora::synth {
namespace {

// make writes the corrected times back into its argument. Taking them by value here lets callers
// pass a temporary and keeps their own copy unchanged.
EnvelopeLaw law_of(float rate, EnvelopeTimes s, bool binary64) { return EnvelopeLaw::make(rate, s, binary64); }

TEST(EnvelopeLaw, SettingsAndRates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Non-finite settings fall back to defaults and are not clamped: the infinite decay becomes
    // 150, not the upper limit.
    EnvelopeTimes s{nan, inf, -inf, nan};
    const EnvelopeLaw law = EnvelopeLaw::make(nan, s, true);
    EXPECT_EQ(s, (EnvelopeTimes{5.0f, 150.0f, 0.7f, 250.0f})) << "written back";
    EXPECT_EQ(law.f64.times, s);
    EXPECT_EQ(law.f64.rate, 48000.0);
    EnvelopeTimes wide{0.0f, 0.0f, 2.0f, 1e9f};
    EnvelopeLaw::make(48000.0f, wide, true);
    // Finite settings are clamped instead: attack up to 0.5, decay up to 1, sustain down to 1 and
    // release down to 30000.
    EXPECT_EQ(wide, (EnvelopeTimes{0.5f, 1.0f, 1.0f, 30000.0f}));
    EXPECT_EQ(law_of(100.0f, {}, false).f32.sample_rate, 8000.0f);
    EXPECT_EQ(law_of(1e7f, {}, true).f64.rate, 1e7) << "no upper limit";
    // 0.5 ms at 8 kHz: N = 4 samples.
    const EnvelopeLaw short_attack = law_of(8000.0f, {0.5f, 150.0f, 0.7f, 250.0f}, true);
    EXPECT_EQ(short_attack.f64.attack, -std::expm1(-1.4663370687934272 / 4.0));
    const EnvelopeLaw short32 = law_of(8000.0f, {0.5f, 150.0f, 0.7f, 250.0f}, false);
    // The binary32 form uses 1 − exp while the binary64 one uses expm1. These equalities are
    // exact, so the expected value has to be written in the same form as the law computes it.
    EXPECT_EQ(short32.f32.attack_coefficient, 1.0f - std::exp(-1.466337f / 4.0f));
}

TEST(EnvelopeLaw, OneSampleAttack) {
    // 0.5 ms at 1 kHz (raised to 8 kHz) is 4 samples; at 1 sample: a time under one sample.
    EnvelopeLaw a64 = law_of(8000.0f, {0.5f, 20000.0f, 0.5f, 250.0f}, true);
    // The coefficient is overwritten because the shortest attack at the lowest rate still takes 4
    // samples, so make cannot produce this case.
    a64.f64.attack = -std::expm1(-1.4663370687934272);  // N = 1
    a64.start();
    EXPECT_EQ(AdsrEnvelope::next(a64), 1.0f);
    EXPECT_EQ(a64.stage(), EnvelopeState::Stage::Decay);
    EnvelopeLaw a32 = law_of(8000.0f, {0.5f, 20000.0f, 0.5f, 250.0f}, false);
    a32.f32.attack_coefficient = 1.0f - std::exp(-1.466337f);
    a32.start();
    // In binary32 the first step lands two rounding units below 1. The stage ends only when the
    // level reaches 1, so the attack takes one more sample than in binary64.
    EXPECT_EQ(AdsrEnvelope::next(a32), 0.99999988f);
    EXPECT_EQ(a32.stage(), EnvelopeState::Stage::Attack);
    EXPECT_EQ(AdsrEnvelope::next(a32), 1.0f);
    EXPECT_EQ(a32.stage(), EnvelopeState::Stage::Decay);
    // A time below one sample at the lowest rate counts as one sample.
    EnvelopeTimes tiny{0.5f, 1.0f, 0.5f, 2.0f};
    EnvelopeLaw one = EnvelopeLaw::make(1000.0f, tiny, true);
    // 1 ms at the raised rate of 8 kHz is 8 samples. The decay aims 0.001 below the sustain level,
    // so the distance of 0.501 from the peak has to shrink to 0.001 in that time.
    EXPECT_EQ(one.f64.decay, -std::expm1(-std::log((1.0 - 0.5 + 0.001) / 0.001) / 8.0));
    EnvelopeLaw r = law_of(2000.0f, {0.5f, 1.0f, 0.5f, 2.0f}, true);
    // 2 ms at 8 kHz gives the 16 samples in the divisor.
    EXPECT_EQ(r.f64.release, -std::expm1(-9.210440366976517 / 16.0));
}

TEST(EnvelopeLaw, SustainEndsAndClamps) {
    for (const bool b64 : {true, false}) {
        // Sustain 1: the decay ends at its first step; binary64 snaps the level back to 1.
        EnvelopeLaw full = law_of(48000.0f, {0.5f, 10.0f, 1.0f, 250.0f}, b64);
        full.start();
        // The attack takes about 24 samples here; the cap of 1000 turns a stage that never ends
        // into a failed check instead of a hang.
        int steps = 0;
        while (full.stage() == EnvelopeState::Stage::Attack && steps < 1000) AdsrEnvelope::next(full), ++steps;
        const float first_decay = AdsrEnvelope::next(full);
        EXPECT_EQ(full.stage(), EnvelopeState::Stage::Sustain) << b64;
        if (b64) {
            EXPECT_EQ(first_decay, 1.0f);
        }
        // Sustain 0: aims at −0.001 and the output is clamped to 0.
        EnvelopeLaw none = law_of(48000.0f, {0.5f, 2.0f, 0.0f, 250.0f}, b64);
        none.start();
        float out = 1.0f;
        for (int i = 0; i < 2000 && none.stage() != EnvelopeState::Stage::Sustain; ++i) out = AdsrEnvelope::next(none);
        EXPECT_EQ(none.stage(), EnvelopeState::Stage::Sustain) << b64;
        // The stored level may lie below zero while the returned sample is exactly 0, so the clamp
        // applies to the output and not to the state.
        EXPECT_LE(none.level(), 0.0) << b64;
        EXPECT_EQ(out, 0.0f) << b64;
        for (int i = 0; i < 100; ++i) EXPECT_EQ(AdsrEnvelope::next(none), 0.0f);
    }
}

TEST(EnvelopeLaw, ReleaseAndRetrigger) {
    for (const bool b64 : {true, false}) {
        EnvelopeLaw law = law_of(48000.0f, {5.0f, 50.0f, 0.6f, 100.0f}, b64);
        law.release();
        EXPECT_EQ(law.stage(), EnvelopeState::Stage::Idle) << "a release while idle does nothing";
        law.start();
        // One second is far longer than the 55 ms of attack and decay, so the level has settled at
        // the sustain value.
        for (int i = 0; i < 48000; ++i) AdsrEnvelope::next(law);
        ASSERT_EQ(law.stage(), EnvelopeState::Stage::Sustain);
        EXPECT_NEAR(law.level(), 0.6, 1e-4);
        law.release();
        // 1000 samples are about a fifth of the 4800-sample release, which leaves a level above 0
        // to restart from.
        for (int i = 0; i < 1000; ++i) AdsrEnvelope::next(law);
        const double mid = law.level();
        ASSERT_GT(mid, 0.0);
        law.start();  // the gate rises again
        const float next = AdsrEnvelope::next(law);
        EXPECT_GT(next, mid) << "the attack resumes from the current level";
        // The upper bound rules out a jump: a restart may climb by one attack step but not leap
        // towards the peak.
        EXPECT_LT(next, mid + 0.1);
        // From a level below 1 the release ends before N_release samples (4800).
        law.release();
        int samples = 0;
        while (law.stage() != EnvelopeState::Stage::Idle && samples < 10000) AdsrEnvelope::next(law), ++samples;
        EXPECT_LT(samples, 4800) << b64;
        // Idle is reached with a level of exactly 0, not merely a small remainder.
        EXPECT_EQ(law.level(), 0.0);
        std::printf("release from %.3f: %d samples (%s)\n", next, samples, b64 ? "binary64" : "binary32");
    }
}

// The binary32 law beside the instrument voices' envelope for the same settings.
TEST(EnvelopeLaw, Binary32BesideTheVoiceEnvelope) {
    const EnvelopeTimes s{12.0f, 80.0f, 0.55f, 120.0f};
    EnvelopeLaw law = law_of(48000.0f, s, false);
    ModelEnvelope voice;
    voice.set_times(s, 48000.0f);
    law.start();
    voice.start();
    float worst = 0.0f;
    int equal = 0;
    for (int i = 0; i < 48000; ++i) {
        // Both envelopes are released before the same sample is drawn, so they stay in step. Half
        // a second earlier is ample for attack and decay, and the 120 ms release also ends within
        // the loop.
        if (i == 24000) {
            law.release();
            voice.release();
        }
        const float a = AdsrEnvelope::next(law);
        const float b = voice.next();
        worst = std::max(worst, std::fabs(a - b));
        // The count of identical samples is only printed. The test passes or fails on the largest
        // difference alone, so rounding may differ between the two.
        equal += a == b ? 1 : 0;
    }
    std::printf("binary32 law vs voice envelope: %d of 48000 samples equal, largest difference %.3g\n", equal, worst);
    EXPECT_LT(worst, 1e-4f);
}

}  // namespace
}  // namespace velmora::synth
