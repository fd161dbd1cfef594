/*
 * Checks the envelope law against its closed-form curve, then the pieces built on it: the curve
 * cache and settings memo used for a bank of partials, and the spectral morph renderer that drives
 * partial envelopes from a gate input. A law is made from a rate and nine settings, gated on or
 * off, and advanced a sample at a time; settings can be replaced in between. Much of the checking
 * is exact equality, because a stage has to land on its target and the cached path has to
 * reproduce the plain one.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/runtime/contour_law.hpp"
#include "velmora/synth/modular/runtime/spectral_adapter.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

ContourLaw law_at(double rate, EnvelopeSettings s) { return ContourLaw::make(rate, s); }

// Runs the law with the gate high until it leaves `stage`; the levels seen inside it.
std::vector<double> levels_in(ContourLaw& law, ContourStage stage, std::size_t most = 100000) {
    // The level from the advance that leaves the stage is kept as well, so a full run returns as
    // many levels as the stage has samples and ends on its target. `most` bounds the loop if the
    // stage does not end.
    std::vector<double> out;
    while (out.size() < most) {
        ContourEnvelope::advance(law);
        out.push_back(law.level);
        if (law.stage != stage) break;
    }
    return out;
}

TEST(ContourLaw, CurvedSegmentsEndExactlyAtTheirTargetAndFollowTheCurve) {
    struct Case {
        float attack_ms;
        float curvature;
    };
    // 1 ms, 10 ms and 250 ms at 48 kHz: 48, 480 and 12000 samples.
    for (const Case c : {Case{1, 0}, Case{10, 8}, Case{10, -8}, Case{250, 3.5f}, Case{250, 0}}) {
        ContourLaw law = law_at(48000.0, {0, c.attack_ms, 1000, 100, 0.5f, 100, c.curvature, 0, 0});
        ContourEnvelope::gate_on(law, false);
        const std::vector<double> seen = levels_in(law, ContourStage::Attack);
        const std::uint64_t b = ContourEnvelope::samples(c.attack_ms, 48000.0);
        ASSERT_EQ(seen.size(), b) << c.attack_ms;
        EXPECT_EQ(seen.back(), 1.0) << "exactly 1 at k = B";
        double worst = 0.0;
        for (std::size_t k = 1; k < b; ++k) {
            const double v = c.curvature;
            const double x = static_cast<double>(k) / static_cast<double>(b);
            // seen[k - 1] is the level after k advances. Halfway, at k = 240 of 480, a curvature
            // of 8 gives expm1(4)/expm1(8), about 0.018. Zero curvature needs its own branch
            // because the quotient would be 0/0.
            const double expected = v == 0.0 ? x : std::expm1(v * x) / std::expm1(v);
            worst = std::max(worst, std::fabs(seen[k - 1] - expected));
        }
        EXPECT_LT(worst, 1e-12) << c.attack_ms << " ms, curvature " << c.curvature;
        std::printf("attack %g ms curvature %+g: %llu samples, worst error %.3g\n", c.attack_ms, c.curvature,
                    static_cast<unsigned long long>(b), worst);
    }
}

TEST(ContourLaw, ZeroLengthStagesPassInOneSample) {
    ContourLaw law = law_at(48000.0, {0, 0, 0, 0, 0.25f, 0, 0, 0, 0});
    ContourEnvelope::gate_on(law, false);
    ContourEnvelope::advance(law);
    EXPECT_EQ(law.stage, ContourStage::Sustain);
    EXPECT_EQ(law.level, 0.25);
    ContourEnvelope::gate_off(law);
    ContourEnvelope::advance(law);
    EXPECT_EQ(law.stage, ContourStage::Idle);
    EXPECT_EQ(law.level, 0.0);
}

TEST(ContourLaw, StepMovesOneStageAtItsEnd) {
    ContourLaw law = law_at(1000.0, {2, 3, 4, 5, 0.5f, 6, 0, 0, 0});  // the rate clamps to 8000
    EXPECT_EQ(law.rate, 8000.0);
    ContourEnvelope::gate_on(law, false);
    EXPECT_EQ(law.length, 16u);
    ContourEnvelope::step(law);
    EXPECT_EQ(law.stage, ContourStage::Delay) << "not yet run its length";
    // Setting elapsed by hand stands in for running the 16 delay samples (2 ms at 8 per ms). The
    // following step then moves one stage on and restarts the count, with 3 · 8 = 24 samples for
    // the attack.
    law.elapsed = law.length;
    ContourEnvelope::step(law);
    EXPECT_EQ(law.stage, ContourStage::Attack);
    EXPECT_EQ(law.length, 24u);
    EXPECT_EQ(law.target, 1.0);
    EXPECT_EQ(law.elapsed, 0u);
}

TEST(ContourLaw, SustainChangeGlidesOverTheDecay) {
    // Decay 10 ms = 480 samples at 48 kHz, curvature -2.
    ContourLaw law = law_at(48000.0, {0, 0, 0, 10, 0.5f, 100, 0, -2, 0});
    ContourEnvelope::gate_on(law, false);
    levels_in(law, ContourStage::Decay);
    levels_in(law, ContourStage::Attack, 1);
    ASSERT_EQ(law.stage, ContourStage::Sustain);
    ContourEnvelope::update_settings(law, {0, 0, 0, 10, 0.9f, 100, 0, -2, 0});
    EXPECT_EQ(law.stage, ContourStage::Decay);
    const std::vector<double> glide = levels_in(law, ContourStage::Decay);
    ASSERT_EQ(glide.size(), 480u);
    EXPECT_EQ(glide.back(), static_cast<double>(0.9f));
    const double half = 0.5 + (static_cast<double>(0.9f) - 0.5) * std::expm1(-2.0 * 0.5) / std::expm1(-2.0);
    EXPECT_NEAR(glide[239], half, 1e-12) << "the decay curvature shapes the glide";
}

TEST(ContourLaw, SettingsReplanOnlyTheRunningStage) {
    ContourLaw law = law_at(48000.0, {0, 10, 0, 100, 0.5f, 100, 0, 0, 0});
    ContourEnvelope::gate_on(law, false);
    for (int k = 0; k < 240; ++k) ContourEnvelope::advance(law);
    ASSERT_EQ(law.stage, ContourStage::Attack);
    const double reached = law.level;
    // A release change does not touch the attack.
    ContourEnvelope::update_settings(law, {0, 10, 0, 100, 0.5f, 50, 0, 0, 0});
    EXPECT_EQ(law.length, 480u);
    EXPECT_EQ(law.start, 0.0);
    // A longer attack keeps the elapsed samples and spreads the rest from the level reached.
    ContourEnvelope::update_settings(law, {0, 20, 0, 100, 0.5f, 50, 0, 0, 0});
    EXPECT_EQ(law.length, 960u);
    EXPECT_EQ(law.elapsed, 240u);
    EXPECT_EQ(law.start, reached);
    const std::vector<double> rest = levels_in(law, ContourStage::Attack);
    EXPECT_EQ(rest.size(), 720u);
    EXPECT_EQ(rest.back(), 1.0);
    // Non-finite settings take their defaults.
    ContourEnvelope::update_settings(law, {nan_f, nan_f, nan_f, nan_f, nan_f, nan_f, 99, -99, nan_f});
    EXPECT_EQ(law.settings, (EnvelopeSettings{0, 5, 0, 150, 0.7f, 250, 8, -8, 0}));
}

TEST(ContourLaw, SamplesRoundUpAndSaturate) {
    EXPECT_EQ(ContourEnvelope::samples(1.0, 48000.0), 48u);
    // 0.48 of a sample rounds up to 1, so a very short time still takes a sample. At the other
    // end, 1e12 ms at 1536 samples per ms saturates at 2^32 - 1.
    EXPECT_EQ(ContourEnvelope::samples(0.01, 48000.0), 1u);
    EXPECT_EQ(ContourEnvelope::samples(-3.0, 48000.0), 0u);
    EXPECT_EQ(ContourEnvelope::samples(1e12, 1536000.0), 4294967295u);
    const ContourCurve flat = ContourEnvelope::curve(0.0, 0);
    EXPECT_EQ(flat.growth, 0.0);
    EXPECT_EQ(flat.step, 1.0);
}

TEST(PartialCurveCache, HitsReturnTheComputedCurveAndMissesReplaceTheirSlot) {
    PartialCurveCache cache;
    const ContourCurve a = cache.curve(480, 3.0f);
    const ContourCurve direct = ContourEnvelope::curve(3.0, 480);
    EXPECT_EQ(a.growth, direct.growth);
    EXPECT_EQ(a.step, direct.step);
    EXPECT_EQ(cache.last.samples, 480u);
    // Sixteen other keys, then the first again: still the same figures.
    for (std::uint64_t b = 1; b <= 16; ++b) (void)cache.curve(b * 1000 + 7, -1.5f);
    // The sixteen keys above all fall in slot 7, as 1000 is a multiple of 8 and the low bits of
    // -1.5f are zero, while 480 with 3.0f maps to slot 0. They displace one another and `last`,
    // and the first key's slot keeps its entry.
    const ContourCurve again = cache.curve(480, 3.0f);
    EXPECT_EQ(again.growth, direct.growth);
    EXPECT_EQ(again.step, direct.step);
    // The slot of a key: curvature bits ^ low word ^ high word, low three bits.
    const std::uint64_t big = (std::uint64_t{5} << 32) | 9;
    (void)cache.curve(big, 0.5f);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(0.5f);
    // Slot 4 here: the low bits of 0.5f are zero and 9 ^ 5 = 12, of which & 7 leaves 4. The entry
    // keeps the full 64-bit count, so keys sharing a slot can be told apart.
    EXPECT_EQ(cache.entries[(bits ^ 9u ^ 5u) & 7u].samples, big);
    // -0 and +0 are different keys but the same curve.
    EXPECT_EQ(cache.curve(100, -0.0f).step, 0.01);
    EXPECT_NE(cache.last.curvature_bits, std::bit_cast<std::uint32_t>(0.0f));
}

TEST(AdditivePartials, TheBankLawMatchesTheSingleLaw) {
    // One bank law and one plain law under the same settings and gates give the same levels.
    const EnvelopeSettings s{1, 2, 1, 3, 0.4f, 2, 4, -3, 1.5f};
    PartialCurveCache bank;
    ContourLaw shared = law_at(48000.0, s);
    ContourLaw plain = law_at(48000.0, s);
    AdditivePartials::gate_on(bank, shared, true);
    ContourEnvelope::gate_on(plain, true);
    // At 48 samples per ms the plan is 48 delay, 96 attack, 48 hold and 144 decay, so the sustain
    // is reached by sample 336. The change at 500 glides for 144 samples and ends before the gate
    // falls at 700; the 96-sample release then finishes inside the 800.
    for (int k = 0; k < 800; ++k) {
        if (k == 500) {
            AdditivePartials::update(bank, shared, {1, 2, 1, 3, 0.6f, 2, 4, -3, 1.5f});
            ContourEnvelope::update_settings(plain, {1, 2, 1, 3, 0.6f, 2, 4, -3, 1.5f});
        }
        if (k == 700) {
            AdditivePartials::gate_off(bank, shared);
            ContourEnvelope::gate_off(plain);
        }
        AdditivePartials::envelope_step(bank, shared);
        ContourEnvelope::advance(plain);
        ASSERT_EQ(shared.level, plain.level) << k;
        ASSERT_EQ(shared.stage, plain.stage) << k;
    }
    EXPECT_EQ(shared.stage, ContourStage::Idle);
}

TEST(AdditivePartials, TheMemoSanitizesOnlyChangedWords) {
    PartialCurveCache bank;
    const EnvelopeSettings raw{nan_f, 5, 0, 150, 2.0f, 250, 0, 0, 0};
    EXPECT_EQ(bank.sanitized(raw).sustain, 1.0f);
    // Planting a value that sanitizing would not give, since 2.0 clamps to 1, shows that the next
    // call answers from the memo. The NaN delay does not spoil the hit, so words are matched by
    // their bits; as a float, a NaN is unequal to itself.
    bank.memo_sanitized.sustain = 0.125f;  // a memo hit returns what is stored
    EXPECT_EQ(bank.sanitized(raw).sustain, 0.125f);
    // A NaN of another payload is a changed word.
    EnvelopeSettings other = raw;
    other.delay = std::bit_cast<float>(0x7FC00001u);
    EXPECT_EQ(bank.sanitized(other).sustain, 1.0f);
}

// ---- spectral morph ----

std::vector<float> spectral_controls(std::size_t n) {
    // Eleven shared controls, with morph, its CV amount, scan start and scan end at 7 to 10, then
    // fourteen per partial. In a partial's block, offset 3 is the envelope amount and 4 to 9 are
    // delay through release.
    std::vector<float> c{1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1};
    for (std::size_t k = 0; k < n; ++k) c.insert(c.end(), {1, 1, 0, 0, 0, 5, 0, 150, 0.7f, 250, 0, 0, 0, 0});
    return c;
}

std::shared_ptr<SpectralBank> bank_of(std::vector<std::vector<SpectralPartialRecord>> frames, bool rectangular) {
    auto bank = std::make_shared<SpectralBank>();
    // Read before the move below empties `frames`. The list needs at least one frame, since
    // front() of an empty vector is undefined.
    bank->partials = frames.front().size();
    bank->frames = std::move(frames);
    bank->rectangular = rectangular;
    return bank;
}

TEST(SpectralAdapter, PositionFollowsMorphScanAndClamps) {
    struct Case {
        float morph, cv, input, start, end;
        double position;
    };
    const Case cases[] = {
        {0.3f, 1, 1, 0.2f, 0.8f, 0.8},         // morph clamps to 1: only the scan end
        {0.5f, 0, 1, 0.2f, 0.8f, 0.5},
        {0, 1, -3, 0.25f, 1, 0.25},            // clamps to 0: the scan start
        {0.5f, 1, nan_f, 0, 1, 0.0},           // non-finite: 0
    };
    // The expected figures follow start + clamp(morph + cv · input, 0, 1) · (end - start): the
    // second row gives 0.2 + 0.5 · 0.6 = 0.5.
    for (const Case& k : cases) {
        std::vector<float> c = spectral_controls(0);
        c[7] = k.morph, c[8] = k.cv, c[9] = k.start, c[10] = k.end;
        EXPECT_NEAR(SpectralAdapter::position(c, k.input), k.position, 1e-7) << k.morph << " " << k.input;
    }
}

TEST(SpectralAdapter, APartialAtPointFortyTwoIsWeighedAndAtPointFortyFiveSilent) {
    // 0.648 is the smooth step 3t² - 2t³ at t = (0.45 - 0.42)/0.05 = 0.6; the fade falls from 1 at
    // 0.4 cycles per sample to 0 at 0.45.
    EXPECT_NEAR(PartialAdapter::nyquist_fade(0.42), 0.648, 1e-12);
    EXPECT_EQ(PartialAdapter::nyquist_fade(0.45), 0.0);
    EXPECT_EQ(PartialAdapter::nyquist_fade(0.4), 1.0);
    // One polar partial at 0.42 cycles per sample: the render carries the same weight.
    const float rate = 48000.0f;
    for (const double u : {0.42, 0.45}) {
        auto state = SpectralMorphState::make(bank_of({{{0, 0, 1.0f, 1.0f, 0.0f}}}, false), 1, spectral_controls(1), rate);
        const std::vector<float> c = spectral_controls(1);
        const std::array<float, 6> in{static_cast<float>(u * rate), 0, 0, 0, 0, 0};
        double peak = 0.0;
        // Steps of 0.42 cycles visit fifty evenly spaced phases, so 200 samples come near enough
        // to the sine's crest for the peak to read as the weight within 0.01.
        for (int n = 0; n < 200; ++n) peak = std::max(peak, std::fabs(static_cast<double>(SpectralAdapter::render(state, in, c, rate, false))));
        if (u == 0.45) {
            EXPECT_EQ(peak, 0.0);
        } else {
            EXPECT_NEAR(peak, 0.648, 0.01);
        }
    }
}

TEST(SpectralAdapter, FramesInterpolateAndOneFrameIgnoresThePosition) {
    const std::vector<float> base = spectral_controls(1);
    struct Case {
        std::size_t frames;
        float position;
        double amplitude;
    };
    for (const Case k : {Case{2, 0.0f, 0.5}, Case{2, 1.0f, 1.0}, Case{2, 0.5f, 0.75}, Case{1, 0.7f, 0.5}}) {
        std::vector<std::vector<SpectralPartialRecord>> frames{{{0.5, 0, 1.0f, 0, 0}}};
        if (k.frames == 2) frames.push_back({{1.0, 0, 1.0f, 0, 0}});
        auto state = SpectralMorphState::make(bank_of(frames, true), 1, base, 48000.0f);
        std::vector<float> c = base;
        // A CV amount of 0 makes the morph control alone the position; 0.5 between amplitudes 0.5
        // and 1.0 gives 0.75.
        c[7] = k.position, c[8] = 0;
        // 12 kHz at 48 kHz: a quarter cycle a sample, so the second sample reads sin(pi/2).
        const std::array<float, 6> in{12000, 0, 0, 0, 0, 0};
        (void)SpectralAdapter::render(state, in, c, 48000.0f, false);
        EXPECT_NEAR(SpectralAdapter::render(state, in, c, 48000.0f, false), k.amplitude, 1e-6) << k.frames << " " << k.position;
    }
}

TEST(SpectralAdapter, PartialEnvelopesFollowTheGate) {
    std::vector<float> c = spectral_controls(1);
    const std::size_t p = 11;
    c[p + 3] = 1.0f;  // envelope amount
    c[p + 4] = 0, c[p + 5] = 0, c[p + 6] = 0, c[p + 7] = 0, c[p + 8] = 0.5f, c[p + 9] = 0;
    // The partial's phase of 0.25 cycles starts the sine at its crest, and 1 Hz hardly moves it,
    // so the output reads as the envelope level. Input 0 is the frequency and input 4 the gate.
    auto state = SpectralMorphState::make(bank_of({{{0, 0, 1.0f, 1.0f, 0.25f}}}, false), 1, c, 48000.0f);
    const std::array<float, 6> low{1, 0, 0, 0, 0, 0};
    EXPECT_EQ(SpectralAdapter::render(state, low, c, 48000.0f, false), 0.0f) << "idle envelope, full amount";
    const std::array<float, 6> high{1, 0, 0, 0, 1, 0};
    // Zero-length stages: the gate reaches the sustain in the same sample; phase 0.25 cycles.
    EXPECT_NEAR(SpectralAdapter::render(state, high, c, 48000.0f, false), 0.5, 1e-6);
    EXPECT_EQ(state.partials[0].envelope.stage, ContourStage::Sustain);
    (void)SpectralAdapter::render(state, low, c, 48000.0f, false);
    EXPECT_EQ(state.partials[0].envelope.stage, ContourStage::Idle);
}

TEST(SpectralAdapterDeathTest, BrokenShapesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> c = spectral_controls(2);
    auto state = SpectralMorphState::make(bank_of({{{0, 0, 1.0f, 1.0f, 0}}}, false), 2, c, 48000.0f);
    const std::array<float, 6> in{};
    EXPECT_DEATH((void)SpectralAdapter::render(state, in, c, 48000.0f, false), "compiled spectral bank matches partial controls");
    // The state with one bank partial against two in the controls is reused, yet the message is
    // the bounds one: the short input is caught before the bank check.
    EXPECT_DEATH((void)SpectralAdapter::render(state, std::span<const float>(in).first(5), c, 48000.0f, false), "index out of bounds");
}

}  // namespace
}  // namespace velmora::synth::modular
