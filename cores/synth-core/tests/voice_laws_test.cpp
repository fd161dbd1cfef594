/*
 * Pins the numeric rules behind slews, glide settings, comb filters, envelopes, multi-segment
 * envelopes and the performance parameter table. The tests share one pattern: rows of raw settings
 * go in, and the sanitised fields or derived coefficients are compared exactly. Non-finite input
 * generally falls back to a default, while finite input outside its range moves to the nearest
 * bound; is_valid differs, as it only accepts or refuses. Where a law runs over time, the tests
 * step it sample by sample and check the landing, the drift and the lack of overshoot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/synth/sync/slew_law.hpp"
#include "velmora/synth/sync/voice_laws.hpp"

namespace velmora::synth {
namespace {

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

TEST(SlewLawTest, ConfigureSanitisesPerMode) {
    struct Case {
        SlewMode mode;
        SlewValues in;
        SlewValues out;
    };
    // Infinity is treated like NaN and not as a very large number: the infinite fall gives the
    // default 36, not the bound 1e9. The defaults and ranges depend on the mode, so a zero is
    // allowed for a linear rate but becomes 0.01 for an exponential time.
    const std::vector<Case> cases{
        {SlewMode::Linear, {nanf, inff, nanf}, {24.0f, 36.0f, 0.0f}},
        {SlewMode::Linear, {-1.0f, 2e9f, 5e6f}, {0.0f, 1e9f, 1e6f}},
        {SlewMode::Exponential, {nanf, nanf, -inff}, {120.0f, 250.0f, 0.0f}},
        {SlewMode::Exponential, {0.0f, 1e5f, -2e6f}, {0.01f, 60000.0f, -1e6f}},
    };
    for (const Case& c : cases) {
        const SlewLaw law = SlewLaw::create(48000.0, c.mode, c.in);
        EXPECT_EQ(law.rise_applied, c.out.rise);
        EXPECT_EQ(law.fall_applied, c.out.fall);
        EXPECT_EQ(law.reset_value, c.out.reset_value);
    }
    EXPECT_STREQ(slew_mode_name(SlewMode::Linear), "Linear");
    EXPECT_STREQ(slew_mode_name(SlewMode::Exponential), "Exponential");
}

TEST(SlewLawTest, LinearStepsHoldLandAndCompensate) {
    // Starts away from zero so that the clearing on landing can be seen. The step at rate 1.0 has
    // only 0.25 to go, so it lands on 0.75 instead of passing it.
    double comp = 0.25;
    EXPECT_EQ(SlewLaw::step(0.0, false, 0.5, 1.0, comp), 0.5);  // rate 0 never moves
    EXPECT_EQ(SlewLaw::step(1.0, false, 0.5, 0.75, comp), 0.75);
    EXPECT_EQ(comp, 0.0);  // landing clears the compensation
    EXPECT_EQ(SlewLaw::step(0.1, false, nan, 2.0, comp), 2.0);  // NaN current collapses to the target
    EXPECT_EQ(SlewLaw::step(0.1, false, 3.0, 3.0, comp), 3.0);

    // 10^6 tiny steps that binary64 alone would round away.
    double v = 1.0;
    comp = 0.0;
    // Doubles just above 1 are 2^-52 apart, so 256 of these steps make up one such unit. A million
    // steps therefore move v by about 3906 units, which only the carried compensation can bring
    // into the sum.
    const double c = 0x1p-60;
    for (int i = 0; i < 1000000; ++i) v = SlewLaw::step(c, false, v, 2.0, comp);
    EXPECT_NEAR(v - 1.0, 1e6 * c, 0x1p-52);  // without compensation v stays at 1
}

TEST(SlewLawTest, ExponentialReachesOneTimeConstantWithoutOvershoot) {
    const double fs = 48000.0;
    SlewLaw law = SlewLaw::create(fs, SlewMode::Exponential, {10.0f, 10.0f, 0.0f});
    // 480 samples at 48000 Hz are 10 ms, one full time constant, so the level must be 1 - 1/e,
    // about 0.632.
    for (int i = 0; i < 480; ++i) law.advance(1.0);  // 10 ms
    EXPECT_NEAR(law.current, 1.0 - std::exp(-1.0), 1e-12);
    for (int i = 0; i < 200000; ++i) ASSERT_LE(law.advance(1.0), 1.0);
    EXPECT_EQ(SlewLaw::step(1.0, true, 0.0, 1.0, law.compensation), 1.0);
}

TEST(SlewLawTest, ModeSwitchClearsCompensationAndUnchangedValuesKeepCoefficients) {
    SlewLaw law = SlewLaw::create(48000.0, SlewMode::Linear, {24.0f, 36.0f, 0.0f});
    // A planted value that no setting would give: it survives when configure sees the same values
    // and is overwritten once the rise changes. The compensation likewise stays until the mode
    // changes, because a remainder from one law means nothing in the other.
    law.rise_coefficient = 7.0;  // marks that nothing is recomputed
    law.compensation = 1e-20;
    law.configure(SlewMode::Linear, {24.0f, 36.0f, 0.0f});
    EXPECT_EQ(law.rise_coefficient, 7.0);
    EXPECT_EQ(law.compensation, 1e-20);
    law.configure(SlewMode::Linear, {48.0f, 36.0f, 0.0f});
    EXPECT_EQ(law.rise_coefficient, 48.0 / 48000.0);
    law.configure(SlewMode::Exponential, {100.0f, 200.0f, 0.0f});
    EXPECT_EQ(law.compensation, 0.0);
    EXPECT_EQ(law.fall_coefficient, -std::expm1(-1000.0 / (200.0 * 48000.0)));
}

TEST(GlideSettingsTest, ValidityTable) {
    struct Case {
        GlideSettings s;
        bool valid;
    };
    // A linear rate may be 0 to 1e9, and -0.0 passes because it compares equal to 0. The
    // exponential set below sits on both ends of its range, 0.01 and 60000, and a rise of 0.001 is
    // refused.
    GlideSettings linear{1, 24.0f, 36.0f, {}, {}, false, 440.0};
    GlideSettings neg_zero = linear;
    neg_zero.fall = -0.0f;
    GlideSettings neg = linear;
    neg.rise = -1.0f;
    GlideSettings big = linear;
    big.fall = 2e9f;
    GlideSettings expo{2, 0.01f, 60000.0f, {}, {}, false, 440.0};
    GlideSettings expo_low = expo;
    expo_low.rise = 0.001f;
    GlideSettings off_bad_pair{0, nanf, nanf, {true, -1.0f, 0.0f}, {}, false, 440.0};
    // Mode 3 is valid even with NaN for rise and fall, yet its reference is still checked: 1e-6
    // passes, while 2e6 and NaN do not.
    GlideSettings absent{3, nanf, nanf, {}, {true, 5.0f, 5.0f}, true, 1e-6};
    GlideSettings bad_ref = absent;
    bad_ref.reference_hz = 2e6;
    GlideSettings nan_ref = absent;
    nan_ref.reference_hz = nan;
    const std::vector<Case> cases{{linear, true},    {neg_zero, true},      {neg, false},    {big, false},
                                  {expo, true},      {expo_low, false},     {off_bad_pair, false},
                                  {absent, true},    {bad_ref, false},      {nan_ref, false}};
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(GlideSettings::is_valid(cases[i].s), cases[i].valid) << i;
}

TEST(CombLawTest, PrepareTable) {
    const CombLayout layout{48000.0, 30.0, 2048, 2048 * 8};
    struct Case {
        std::array<double, 7> in;
        std::array<double, 7> out;
    };
    // The values run in the order of the array got below. The rows are all defaults, all lower
    // bounds and all upper bounds; the lowest frequency, 30, comes from the layout, and the
    // highest, 6000, is an eighth of its sample rate.
    const std::vector<Case> cases{
        {{nan, nan, nan, nan, nan, nan, nan}, {440.0, 0.8, 0.25, 1000.0, 1.0, 1.0, 1.0}},
        {{10.0, -2.0, -1.0, 10.0, -1.0, -9.0, -1.0}, {30.0, -0.999999, 0.0, 50.0, 0.0, -4.0, 0.0}},
        {{1e5, 2.0, 1.0, 1e6, 9.0, 9.0, 2.0}, {6000.0, 0.999999, 0.95, 60000.0, 4.0, 4.0, 1.0}},
    };
    for (const Case& c : cases) {
        const CombLaw law = CombLaw::prepare(c.in, layout);
        const std::array<double, 7> got{law.frequency_hz, law.feedback,    law.damping, law.decay_ms,
                                        law.excitation_gain, law.output_gain, law.mix};
        EXPECT_EQ(got, c.out);
    }
    // With the default decay of 1000 ms, a 440 Hz loop goes round 440 times before it must be 60
    // dB down, which gives the exponent checked at the end. The negative mode changes the sign of
    // the feedback only, so the sign is taken off before the power.
    const CombState s = CombLaw::defaults(layout, CombMode::DecayNegative);
    EXPECT_EQ(s.law.frequency_hz, 440.0);
    EXPECT_LT(s.loop.feedback, 0.0);
    EXPECT_EQ(s.write_position, 0u);
    for (std::uint64_t i = 0; i < layout.capacity; ++i) ASSERT_EQ(s.history[i], 0.0);
    // 60 dB over the decay target: |g|^(periods) = 10^-3.
    EXPECT_NEAR(std::pow(-s.loop.feedback, 440.0), 1e-3, 1e-12);
}

TEST(CombLawDeathTest, InvertedLayoutStops) {
    // The lowest frequency of 2000 lies above the highest this 8000 Hz layout allows, so the clamp
    // has no valid range and must stop the program.
    const CombLayout layout{8000.0, 2000.0, 16, 128};
    EXPECT_DEATH(CombLaw::prepare({}, layout), "min > max, or either was NaN");
}

TEST(EnvelopeLawTest, TimesAndCoefficients) {
    struct Case {
        EnvelopeTimes in;
        EnvelopeTimes out;
    };
    const std::vector<Case> cases{
        {{nanf, nanf, nanf, nanf}, {5.0f, 150.0f, 0.7f, 250.0f}},
        {{0.0f, 0.0f, -1.0f, 0.0f}, {0.5f, 1.0f, 0.0f, 2.0f}},
        {{1e6f, 1e6f, 2.0f, 1e6f}, {20000.0f, 20000.0f, 1.0f, 30000.0f}},
    };
    for (const Case& c : cases) {
        EnvelopeState s;
        EnvelopeTimes t = c.in;
        // Writes the sanitised times back into its argument, hence the copy of the row's input.
        EnvelopeCoefficients::compute_f32(s, t);
        EXPECT_EQ(t.attack_ms, c.out.attack_ms);
        EXPECT_EQ(t.decay_ms, c.out.decay_ms);
        EXPECT_EQ(t.sustain, c.out.sustain);
        EXPECT_EQ(t.release_ms, c.out.release_ms);
    }
    EnvelopeState s = EnvelopeState::new_f32(48000.0f, {10.0f, 100.0f, 1.0f, 100.0f});
    EXPECT_EQ(s.attack_coefficient, 1.0f - std::exp(-1.466337f / 480.0f));
    // Sustain 1 gives the floor g = 2^-23; one sample per ms keeps the coefficient above 0.
    EnvelopeState slow;
    // Just below 1, floats are 2^-24 apart, so exp(-2^-23) still differs from 1. Spread over 48
    // samples per ms the exponent would be too small for that, and the coefficient would round to
    // 0.
    slow.sample_rate = 1000.0f;
    EnvelopeTimes full{10.0f, 1.0f, 1.0f, 100.0f};
    EnvelopeCoefficients::compute_f32(slow, full);
    EXPECT_EQ(slow.decay_coefficient, 1.0f - std::exp(-0x1p-23f));
    EXPECT_GT(slow.decay_coefficient, 0.0f);
    EXPECT_EQ(s.release_coefficient, 1.0f - std::exp(-9.210441f / 4800.0f));
    EXPECT_EQ(s.level, 0.0f);
    EXPECT_EQ(s.stage, EnvelopeState::Stage::Idle);
    EXPECT_EQ(EnvelopeState::new_f32(nanf, {}).sample_rate, 48000.0f);
    EXPECT_EQ(EnvelopeState::new_f32(100.0f, {}).sample_rate, 8000.0f);
    // This rate has a lower bound, 8000, but 4e6 passes unchanged, unlike the segment envelope
    // below, which stops at 1536000.
    EXPECT_EQ(EnvelopeState::new_f32(4e6f, {}).sample_rate, 4e6f);
}

TEST(MsegLawTest, ConstructionClampsIndicesAndValues) {
    const std::vector<MsegSegment> segs(4, MsegSegment{1.0f, 10.0f, 0.0f});
    struct Case {
        double rate;
        MsegSettings in;
        double rate_out, initial, multiplier;
        std::uint64_t first, last, hold;
        bool release;
    };
    // With four segments the loop indices stop at 3, but the hold index may reach 4, one past the
    // last. First and last are clamped separately, so 3 and 2 stay in that order. Release stays
    // enabled in the first row, where its segment is 3, and is turned off in the second, where it
    // is 4.
    const std::vector<Case> cases{
        {nan, {nan, nan, 9, 2, 9, 0, true, 3, 0}, 48000.0, 0.0, 1.0, 3, 2, 4, true},
        {10.0, {5e6, 1e-9, 0, 9, 1, 0, true, 4, 0}, 8000.0, 1e6, 0.001, 0, 3, 1, false},
        {1e7, {-5e6, 1e9, 1, 1, 0, 0, false, 0, 0}, 1536000.0, -1e6, 1000.0, 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        // Both precisions are built from the same input and the checks are shared between them, so
        // a row covers each form in part.
        const MsegState m = MsegState::new_f32(c.rate, 2, segs, c.in);
        const MsegStateOf<double> w = MsegState::new_f64(c.rate, 2, segs, c.in);
        EXPECT_EQ(m.sample_rate, c.rate_out);
        EXPECT_EQ(w.initial_value, c.initial);
        EXPECT_EQ(m.current, static_cast<float>(c.initial));
        EXPECT_EQ(w.time_multiplier, c.multiplier);
        EXPECT_EQ(m.loop_first, c.first);
        EXPECT_EQ(w.loop_last, c.last);
        EXPECT_EQ(m.hold_segment, c.hold);
        EXPECT_EQ(w.release_enabled, c.release);
        EXPECT_EQ(m.count, 4u);
        EXPECT_EQ(m.interpolation, 2);
    }
}

TEST(PerformanceParametersTest, TableRowByRow) {
    using K = PerformanceKind;
    struct Row {
        std::string_view name, unit;
        double lo, hi, def;
        K kind;
    };
    const std::array<Row, 20> rows{{
        {"Attack", "ms", 0.5, 20000, 5, K::Logarithmic},
        {"Decay", "ms", 1, 20000, 150, K::Logarithmic},
        {"Sustain", "linear", 0, 1, 0.7, K::Linear},
        {"Release", "ms", 2, 30000, 250, K::Logarithmic},
        {"Voice gain", "linear", 0, 4, 0.5, K::Linear},
        {"Velocity amount", "linear", 0, 1, 1, K::Linear},
        {"Play mode", "", 0, 1, 0, K::Choice},
        {"Note priority", "", 0, 2, 0, K::Choice},
        {"Legato", "", 0, 1, 1, K::Choice},
        {"Legato velocity", "", 0, 1, 0, K::Choice},
        {"Glide application", "", 0, 1, 1, K::Choice},
        {"Glide law", "", 0, 2, 0, K::Choice},
        {"Linear glide rise", "st/s", 0, 1e9, 24, K::Linear},
        {"Linear glide fall", "st/s", 0, 1e9, 36, K::Linear},
        {"Exponential glide rise", "ms", 0.01, 60000, 80, K::Logarithmic},
        {"Exponential glide fall", "ms", 0.01, 60000, 120, K::Logarithmic},
        {"Master transpose", "st", -96, 96, 0, K::Linear},
        {"Master fine tune", "cent", -1200, 1200, 0, K::Linear},
        {"Override reference", "", 0, 1, 0, K::Choice},
        {"Reference frequency", "Hz", 1e-6, 1e6, 440, K::Logarithmic},
    }};
    const auto table = performance_parameters();
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // A parameter's id is its position in the table, so inserting a row in the middle would
        // renumber those after it.
        EXPECT_EQ(table[i].id, i);
        EXPECT_EQ(table[i].name, rows[i].name);
        EXPECT_EQ(table[i].unit, rows[i].unit);
        EXPECT_EQ(table[i].minimum, rows[i].lo);
        EXPECT_EQ(table[i].maximum, rows[i].hi);
        EXPECT_EQ(table[i].default_value, rows[i].def);
        EXPECT_EQ(table[i].kind, rows[i].kind);
        // Only Play mode and Reference frequency carry a flag, each in a different position, as
        // the last two checks show.
        const bool flagged = i == 6 || i == 19;
        const std::array<std::uint8_t, 4> none{};
        EXPECT_EQ(table[i].flags != none, flagged);
    }
    EXPECT_EQ(table[7].choices[1], "Highest key");
    EXPECT_EQ(table[11].choices[2], "Exponential time constant");
    EXPECT_EQ(table[6].flags[3], 1);
    EXPECT_EQ(table[19].flags[2], 1);
}

}  // namespace
}  // namespace velmora::synth
