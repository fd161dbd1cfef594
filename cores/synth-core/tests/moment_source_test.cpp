/*
 * Renders a moment-based wavetable source one sample at a time and checks its samples, work
 * counters, error values and state hash. The helpers build a source from shared tables, a shared
 * prefilter and a sine bank, and feed it fixed inputs through MomentSource::render_block. Source
 * state and statistics carry over between calls, so a result depends on the samples rendered
 * before it. Faults from the rate check, the integrator and bank preparation are followed up to
 * the caller, and the death tests cover misuse that stops the process.
 */
#include <cmath>
#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "moment_test_support.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"

namespace velmora::synth::modular {
namespace {

namespace pr = phase_reconstruction;

constexpr float source_test_rate = 48000.0f;

// The bank must be designed for 32 times the rate the source runs at, which is 1536000 for 48000.
// Passing another design rate is how the tests provoke a LookupRateMismatch.
MomentResources source_test_resources(double design_rate = 32.0 * source_test_rate) {
    return {moment_test::tables(), moment_test::prefilter(), MomentBank{moment_test::sine_bank(design_rate), std::nullopt}};
}

WavetableSourceState moment_wavetable(float rate = source_test_rate, double design_rate = 32.0 * source_test_rate) {
    return WavetableSourceState::prepare(nullptr, 0.0f, 2, rate, source_test_resources(design_rate));
}

// Base 1 kHz, level 0.5, no modulation, frame position 0.
std::expected<float, SourceRenderError> source_test_sample(WavetableSourceState& s, RenderStatistics& stats,
                                                           float rate = source_test_rate) {
    const float in[] = {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float c[] = {1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    return MomentSource::render_block(s, in, c, rate, stats);
}

OscillatorPhaseFault phase_of(const SourceRenderError& e) {
    const auto* phase = std::get_if<render_fault::Phase>(&e);
    return phase != nullptr ? phase->fault : OscillatorPhaseFault{};
}

TEST(MomentSourceRender, ASteadyToneRendersAndRecordsItsWorkPerSample) {
    WavetableSourceState s = moment_wavetable();
    RenderStatistics stats;
    double peak = 0.0;
    for (std::size_t n = 0; n < 300; ++n) {
        const auto y = source_test_sample(s, stats);
        ASSERT_TRUE(y.has_value()) << n << " " << debug_form(y.error());
        // Skipping 150 samples keeps the start-up out of the peak; the 150 left span a little over
        // three periods of 48 samples. Sampling can miss the crest by half a step, 0.5 *
        // cos(pi/48) = 0.4989, which the 2e-3 tolerance allows.
        if (n >= 150) peak = std::max(peak, static_cast<double>(std::abs(*y)));
    }
    EXPECT_NEAR(peak, 0.5, 2e-3);
    EXPECT_EQ(stats.counters[0], 300u);
    EXPECT_GT(stats.counters[1], 0u);  // candidate panels
}

TEST(MomentSourceRender, ChecksBeforeThePlantFailWithAZeroWorkRecord) {
    struct Case {
        const char* name;
        float rate;
        double design_rate;
        unsigned control_word;
        OscillatorPhaseFault expected;
    };
    // LookupRateMismatch holds 32 times the plant's rate, then the bank's design rate: 32 * 44100
    // = 1411200 against 1536000, and 32 * 8000 = 256000 against 128000. 0x1F80 is the default SSE
    // control word, so the last two cases change just the one bit or-ed in.
    const Case cases[] = {
        {"bank for another rate", 44100.0f, 32.0 * 48000.0, 0x1F80, phase_fault::LookupRateMismatch{1411200.0, 1536000.0}},
        // The plant clamps its rate to 8000, and the check uses the plant's rate.
        {"rate below the plant's range", 4000.0f, 32.0 * 4000.0, 0x1F80, phase_fault::LookupRateMismatch{256000.0, 128000.0}},
        {"flush to zero", 48000.0f, 32.0 * 48000.0, 0x1F80 | 0x8000, phase_fault::UnsupportedArithmetic{}},
        {"denormals are zero", 48000.0f, 32.0 * 48000.0, 0x1F80 | 0x0040, phase_fault::UnsupportedArithmetic{}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WavetableSourceState s = moment_wavetable(k.rate, k.design_rate);
        RenderStatistics stats;
        std::expected<float, SourceRenderError> y, again;
        std::uint64_t first = 0;
        {
            // The source is prepared before the word changes, and the end of this scope restores
            // it, so the expectations below run under the earlier arithmetic.
            moment_test::ControlWord word(k.control_word);
            y = source_test_sample(s, stats, k.rate);
            first = s.moment()->state_hash();  // only the tuning cache has moved
            again = source_test_sample(s, stats, k.rate);
        }
        ASSERT_FALSE(y.has_value());
        EXPECT_EQ(phase_of(y.error()), k.expected);
        EXPECT_EQ(again, y);
        RenderStatistics two;
        two.counters[0] = 2;
        EXPECT_EQ(stats, two);
        EXPECT_EQ(s.moment()->state_hash(), first);
        EXPECT_FALSE(s.moment()->track().primed);
    }
}

TEST(MomentSourceRender, PlantFailuresAndUnusableSamplesReachTheCaller) {
    WavetableSourceState s = moment_wavetable();
    RenderStatistics stats;
    // The second integrator attempt fails, which falls in the second sample. The hook keeps a
    // pointer to script, so script must outlive the renders, and its edit field can change later
    // without setting the hook again.
    moment_test::ScriptedIntegrator script{0, 2, nullptr};
    s.moment()->set_integrator(script.hook());
    ASSERT_TRUE(source_test_sample(s, stats).has_value());
    const auto failed = source_test_sample(s, stats);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::holds_alternative<phase_fault::Integration>(phase_of(failed.error())));
    EXPECT_EQ(stats.counters[0], 2u);  // the failed sample is counted with its work
    // Seven is the candidate panel count that the scripted failure reports; the first sample's own
    // panels come on top.
    EXPECT_GE(stats.counters[1], 7u);

    // A value beyond the binary32 range.
    script.edit = [](pr::MixtureReading& r) {
        for (auto& p : r.panels) {
            p.midpoints.fill(1e300);
            p.moments.fill({1e300, 1e300});
        }
    };
    std::expected<float, SourceRenderError> y;
    // The edited readings need not spoil the first sample they enter, so up to four are tried and
    // the loop stops at the first error.
    for (std::size_t n = 0; n < 4 && (y = source_test_sample(s, stats)).has_value(); ++n) {
    }
    ASSERT_FALSE(y.has_value());
    EXPECT_EQ(y.error(), SourceRenderError{render_fault::NonfiniteSample{}});

    MomentResources failed_bank = source_test_resources();
    // Preparation accepts a bank that holds an error in place of a plan. The error comes out at
    // render, and unlike a rate or control word fault it leaves even the sample counter at zero.
    failed_bank.bank = MomentBank{nullptr, WavetablePreparationError::HarmonicPreparation};
    WavetableSourceState f = WavetableSourceState::prepare(nullptr, 0.0f, 2, source_test_rate, failed_bank);
    RenderStatistics none;
    const auto prep = source_test_sample(f, none);
    ASSERT_FALSE(prep.has_value());
    EXPECT_EQ(prep.error(),
              SourceRenderError{render_fault::WavetablePreparation{WavetablePreparationError::HarmonicPreparation}});
    EXPECT_EQ(none, RenderStatistics{});
}

TEST(MomentSourceRender, ResetAndCheckpointCopyFollowTheLiveSource) {
    WavetableSourceState live = moment_wavetable(), twin = moment_wavetable(), fresh = moment_wavetable();
    RenderStatistics stats;
    for (std::size_t n = 0; n < 20; ++n) ASSERT_TRUE(source_test_sample(live, stats).has_value());
    // The destination comes first. twin has rendered nothing yet, so its next sample can match
    // only through the copied history.
    WavetableSourceState::copy_checkpoint(twin, live);
    const auto a = source_test_sample(live, stats), b = source_test_sample(twin, stats);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    live.reset(0.0f);  // the tuning cache stays; the next samples start like a fresh source's
    for (std::size_t n = 0; n < 5; ++n) {
        const auto x = source_test_sample(live, stats), z = source_test_sample(fresh, stats);
        ASSERT_TRUE(x && z);
        EXPECT_EQ(*x, *z) << n;
    }
}

TEST(MomentSourceDeath, WrongPairingsAndMissingResourcesStop) {
    const auto point_bank = std::make_shared<WavetableBank>(WavetableBank{{{{std::vector<float>(8, 1.0f)}, 1}}});
    // All three are copied from the complete set here, before the lines below take a different
    // part away from each.
    MomentResources no_tables = source_test_resources(), no_prefilter = no_tables, no_bank = no_tables;
    no_tables.reconstruction = nullptr;
    no_prefilter.prefilter = nullptr;
    no_bank.bank.reset();
    EXPECT_DEATH((void)WavetableSourceState::prepare(point_bank, 0.0f, 1, 48000.0f, {}),
                 "^internal error: entered unreachable code: compiler restricts Reconstructed20 to FM\n$");
    EXPECT_DEATH((void)WavetableSourceState::prepare(point_bank, 0.0f, 2, 48000.0f, no_tables),
                 "prepared source reconstruction");
    EXPECT_DEATH((void)WavetableSourceState::prepare(point_bank, 0.0f, 2, 48000.0f, no_prefilter),
                 "prepared moment prefilter");
    EXPECT_DEATH((void)WavetableSourceState::prepare(point_bank, 0.0f, 2, 48000.0f, no_bank), "compiled moment bank");
    WavetableSourceState moment = moment_wavetable();
    WavetableSourceState point = WavetableSourceState::prepare(point_bank, 0.0f, 0, 48000.0f, {});
    const float in[] = {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float c[] = {1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    // A moment source must go through render_block, which can return an error. Checkpoints do not
    // cross between the two kinds of source.
    EXPECT_DEATH((void)MomentSource::render_sample(moment, in, c, 48000.0f), "Moment20 uses checked graph rendering");
    EXPECT_DEATH(WavetableSourceState::copy_checkpoint(point, moment), "checkpoint program binds source law");
}

}  // namespace
}  // namespace velmora::synth::modular
