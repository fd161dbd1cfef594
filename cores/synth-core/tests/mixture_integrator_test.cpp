/*
 * Checks the integrator's entry, render_source, which validates its input, clears the work record,
 * asks the carrier first and calls the completion only if the carrier does not apply. Most tests
 * pass a table of fake methods that answer from the global script and note what they were given,
 * so a test must reset script before it calls the entry. The fakes also check that amplitude cells
 * filled for the carrier reach the completion's tables. The last test passes no table and so runs
 * the built-in methods.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Fakes of the entry points: each records its call and answers what the test scripted.
struct Script {
    FrameMagnitudes frame;
    CarrierOutcome carrier = NotApplicable{};
    IntegrationResult completion = MixtureReading{};
    int carrier_calls = 0;
    int completion_calls = 0;
    bool work_zero_at_carrier = false;
    bool packed_seen = false;
    // 99 is neither of the expected values 0 and 32, so a carrier that was never called cannot
    // pass for one that got the right range.
    std::uint64_t first_panel = 99, end_panel = 99;
    // A copy taken after the carrier filled its cells; fake_completion compares its tables with
    // it, so it means something only when the carrier ran first.
    ValueCells carrier_cells{};
    bool tables_hold_the_cells = false;
    const PhaseMixtureWork* work_seen = nullptr;
} script;

// Returns a reference into the global script, which stays valid for the whole call.
const FrameMagnitudes& fake_frame(const WavetableMixturePlan&) { return script.frame; }

CarrierOutcome fake_carrier(const IntegratorContext& context, const ControlChannels& controls, ValueCells& amplitude,
                            const FrameMagnitudes&, std::uint64_t first, std::uint64_t end) {
    ++script.carrier_calls;
    // Must be read before the fake adds its 3 below, or the record would never look cleared.
    script.work_zero_at_carrier = *context.work == PhaseMixtureWork{};
    script.first_panel = first;
    script.end_panel = end;
    script.work_seen = context.work;
    context.work->candidate_panels += 3;  // the carrier's own counting stays in the record
    // Fills the cells as a side effect, giving the completion something real to find again; the
    // copy has to come after it.
    ChannelProducts::amplitude_over_panel(controls, amplitude, 4, 0.0, 1.0);
    script.carrier_cells = amplitude;
    return script.carrier;
}

IntegrationResult fake_completion(const IntegratorContext& context, const ControlChannels& controls,
                                  ValidatedControls& tables, const FrameMagnitudes&, bool packed) {
    ++script.completion_calls;
    script.packed_seen = packed;
    script.work_seen = context.work;
    bool held = true;
    // The table is a packed triangle in which row n starts at n(n + 1) / 2: rows 0, 1, 2 and 19
    // start at 0, 1, 3 and 190. The first entry of each row must match the carrier's cell n, both
    // in value and in whether it is set.
    for (std::size_t n = 0; n < 20; ++n) {
        const ProductCell& cell = tables.tables[control_channel::amplitude][n * (n + 1) / 2];
        held = held && cell.is_set == script.carrier_cells[n].is_set && cell.value == script.carrier_cells[n].value;
    }
    const ChannelView& phase = controls.views[control_channel::phase];
    // The second entry of row n holds the phase derivative n - 1. Row 0 has no second entry, so
    // the loop starts at 1, where the index is 2; for n = 2 it is 4.
    for (std::size_t n = 1; n <= phase.degree; ++n) {
        held = held && tables.tables[control_channel::phase][1 + n * (n + 1) / 2].value == phase.derivative[n - 1];
    }
    script.tables_hold_the_cells = held;
    return script.completion;
}

// Handed to render_source as its last argument in place of the built-in methods.
constexpr MixtureMethods fakes{fake_frame, fake_carrier, fake_completion};

// An empty plan; the fakes never read it.
const WavetableMixturePlan& plan() {
    static const WavetableMixturePlan empty;
    return empty;
}

PhaseWindow moving_window() {
    PhaseWindow w;
    for (std::size_t i = 0; i < 20; ++i) {
        // Centres the 20 rows on zero, from -9.5 to 9.5, with the middle between rows 9 and 10.
        // The first column is quadratic in u and the third linear, so the window is not constant.
        const double u = static_cast<double>(i) - 9.5;
        w.rows[i] = {0.01 * u + 0.001 * u * u, 0.0, 0.6 + 0.01 * u, 0.25, 440.0};
    }
    return w;
}

MixtureReading reading_with(std::uint32_t candidate_panels) {
    MixtureReading r;
    r.candidate_panels = candidate_panels;
    // A mark on one panel: finding it in the result shows that the scripted reading came back, not
    // a default one.
    r.panels[3].pieces = 2;
    return r;
}

// The range 0.25..0.5 and the count of 5 differ from the 0..1 and empty record of an invalid
// trajectory, so a rebuilt error cannot be taken for one passed up unchanged.
PhaseMixtureIntegrationError failure_at(PhaseMixtureFailure kind, std::uint64_t panel) {
    PhaseMixtureIntegrationError e;
    e.failure = kind;
    e.interval_index = panel;
    e.begin = 0.25;
    e.end = 0.5;
    e.work.stable_panels = 5;
    return e;
}

TEST(MixtureIntegrator, EntryTable) {
    // The closest value below zero. It must be refused while -0.0 is accepted, since -0.0 compares
    // equal to zero.
    const double tiny_negative = -std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        double window_value;   // written to row 12's amplitude unless NaN is wanted elsewhere
        double frame_bound;    // written to magnitude bound 6
        CarrierOutcome carrier;
        IntegrationResult completion;
        // Both counts are 0 for invalid input, because the samples and bounds are checked before
        // either method is called.
        int carriers, completions;
        std::optional<PhaseMixtureFailure> failure;  // empty: a reading
        std::uint32_t candidate_panels;
    };
    const Case cases[] = {
        {"carrier reads", 0.6, 1.0, reading_with(32), MixtureReading{}, 1, 0, std::nullopt, 32},
        {"carrier not applicable: completion reads", 0.6, 1.0, NotApplicable{}, reading_with(40), 1, 1, std::nullopt, 40},
        {"carrier error passes up", 0.6, 1.0, failure_at(PhaseMixtureFailure::WorkBudgetExceeded, 0), MixtureReading{}, 1, 0,
         PhaseMixtureFailure::WorkBudgetExceeded, 0},
        {"completion error passes up", 0.6, 1.0, NotApplicable{},
         std::unexpected(failure_at(PhaseMixtureFailure::AccuracyNotMet, 17)), 1, 1, PhaseMixtureFailure::AccuracyNotMet, 0},
        {"NaN sample", nan, 1.0, NotApplicable{}, MixtureReading{}, 0, 0, PhaseMixtureFailure::InvalidTrajectory, 0},
        {"infinite sample", std::numeric_limits<double>::infinity(), 1.0, NotApplicable{}, MixtureReading{}, 0, 0,
         PhaseMixtureFailure::InvalidTrajectory, 0},
        {"negative subnormal bound", 0.6, tiny_negative, NotApplicable{}, MixtureReading{}, 0, 0,
         PhaseMixtureFailure::InvalidTrajectory, 0},
        {"NaN bound", 0.6, nan, NotApplicable{}, MixtureReading{}, 0, 0, PhaseMixtureFailure::InvalidTrajectory, 0},
        {"negative zero bound", 0.6, -0.0, reading_with(1), MixtureReading{}, 1, 0, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // The script is global, so calls and answers left from the row before would otherwise
        // spoil the counts.
        script = Script{};
        script.frame.bounds.fill(0.5);
        script.frame.bounds[6] = c.frame_bound;
        script.carrier = c.carrier;
        script.completion = c.completion;
        PhaseWindow w = moving_window();
        w.rows[12][window_channel::amplitude] = c.window_value;
        PhaseMixtureWork work;
        // Must be gone afterwards even when the input is refused; the invalid rows compare the
        // record with an empty one.
        work.reader_moment_cells = 77;  // left over from an earlier call
        IntegrationSettings settings;
        settings.packed_kernels = 1;
        const IntegrationResult r = mixture_integrator::render_source(settings, w, plan(), work, fakes);
        EXPECT_EQ(script.carrier_calls, c.carriers) << c.name;
        EXPECT_EQ(script.completion_calls, c.completions) << c.name;
        if (!c.failure) {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(r->candidate_panels, c.candidate_panels) << c.name;
            EXPECT_EQ(r->panels[3].pieces, 2u) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().failure, *c.failure) << c.name;
        if (*c.failure == PhaseMixtureFailure::InvalidTrajectory) {
            EXPECT_EQ(r.error(), (PhaseMixtureIntegrationError{PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, {}})) << c.name;
            EXPECT_EQ(work, PhaseMixtureWork{}) << c.name;
        } else {
            // The expected error is the carrier's if it gave one, otherwise the completion's. It
            // is compared as a whole, so nothing in it may be rewritten on the way out.
            EXPECT_EQ(r.error(), std::holds_alternative<PhaseMixtureIntegrationError>(c.carrier)
                                     ? std::get<PhaseMixtureIntegrationError>(c.carrier)
                                     : c.completion.error())
                << c.name;
        }
    }
}

TEST(MixtureIntegrator, CarrierFirstThenCompletionOverTheSameRecords) {
    script = Script{};
    script.frame.bounds.fill(0.25);
    PhaseWindow w = moving_window();
    PhaseMixtureWork work;
    work.affine_attempts = 9;
    IntegrationSettings settings;
    settings.packed_kernels = 1;
    const IntegrationResult r = mixture_integrator::render_source(settings, w, plan(), work, fakes);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(script.work_zero_at_carrier);
    EXPECT_EQ(script.first_panel, 0u);
    EXPECT_EQ(script.end_panel, 32u);
    // The completion runs second and overwrites work_seen, so this is the record it was given: the
    // caller's own.
    EXPECT_EQ(script.work_seen, &work);
    // The carrier's 3 survive while the old 9 is gone: the record is cleared once at entry and not
    // again before the completion.
    EXPECT_EQ(work.candidate_panels, 3u);
    EXPECT_EQ(work.affine_attempts, 0u);
    EXPECT_TRUE(script.packed_seen);
    // Without this, tables and cells that were all unset would match and the next check would
    // prove nothing.
    EXPECT_TRUE(script.carrier_cells[0].is_set);
    EXPECT_TRUE(script.tables_hold_the_cells);
}

// The default script answers that the carrier does not apply, so each of the 10000 calls passes
// through both fakes.
TEST(MixtureIntegrator, EntryCallsNeverAllocate) {
    script = Script{};
    script.frame.bounds.fill(0.25);
    PhaseWindow w = moving_window();
    PhaseMixtureWork work;
    const IntegrationSettings settings;
    const velmora::testing::AllocationCounter counter;
    int read = 0;
    for (int n = 0; n < 10000; ++n) {
        // Moves one row per call, so successive windows differ. Each row is moved 500 times,
        // 0.0005 in all, and stays finite.
        w.rows[n % 20][window_channel::amplitude] += 1e-6;
        read += mixture_integrator::render_source(settings, w, plan(), work, fakes).has_value();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(read, 10000);
}

TEST(MixtureIntegratorTest, MovingWindowReachesTheBuiltInCompletion) {
    const auto source = testing::make_template({testing::sine_wave()}, {1});
    const auto bound = WavetableMixturePlan::bind({source, 48000.0 * 32, 1, 32}, std::nullopt);
    ASSERT_TRUE(bound.has_value());
    PhaseMixtureWork work;
    // A moving window: the carrier does not apply, and the completion refuses a zero target.
    const auto result = mixture_integrator::render_source({}, moving_window(), *bound, work);
    ASSERT_FALSE(result.has_value());
    // Expects the caller's own record inside the error, so the test does not depend on how much
    // the built-in methods counted.
    EXPECT_EQ(result.error(), (PhaseMixtureIntegrationError{PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, work}));
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
