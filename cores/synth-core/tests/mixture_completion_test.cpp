/*
 * Checks how a moving trajectory is turned into moment readings for 32 panels, where a piece that
 * misses the accuracy target is halved until it passes or a limit ends the call. Most tests go
 * through run(), which builds the controls, points a context at them, the settings, the plan and a
 * work record, and returns record and result together. Comparing whole records, not just the
 * result, shows how far a call got before it stopped. Tests that need a single piece, the
 * integrator's entry or a chosen kernel set up their own call.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "completion_support.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/completion.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace cs = completion_support;
using modular::PhaseMixtureFailure;
// A counter that starts here has no room for one more count, which lets a test reach the overflow
// path without four billion steps.
constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();

// Binds a one-level template of 16 partials, with no lease. The result is dereferenced unchecked,
// so the frames passed in must be ones that bind.
WavetableMixturePlan plan_of(const std::vector<testing::Waveform>& frames) {
    auto bound = WavetableMixturePlan::bind({testing::make_template(frames, {16}), 48000.0 * 32, 1, 32}, std::nullopt);
    return std::move(*bound);
}

// Shared by the tests and built on the first call, so that call may allocate; a test that counts
// allocations has to make it before counting starts.
const WavetableMixturePlan& sine_plan() {
    static const WavetableMixturePlan plan = plan_of({testing::sine_wave()});
    return plan;
}

// 480 Hz with a 5 Hz vibrato of ±2 %.
cs::Trajectory vibrato() {
    // Phase and frequency must agree: the slope of the phase is the frequency over 48000. Here 480
    // / 48000 = 0.01 per sample, 2 % of that is 0.0002, and integrating 0.0002 cos(w u) gives the
    // 0.0002 / w sin(w u) term. Change one formula only together with the other.
    cs::Trajectory t;
    constexpr double w = 2 * std::numbers::pi * 5.0 / 48000.0;
    t.phase = [](double u) { return 0.1 + 0.01 * u + 0.0002 / w * std::sin(w * u); };
    t.frequency = [](double u) { return 480.0 * (1.0 + 0.02 * std::cos(w * u)); };
    return t;
}

IntegrationSettings settings_with(double target, std::uint8_t depth = 12) {
    IntegrationSettings s = testing::moving_settings(target);
    s.maximum_split_depth = depth;
    return s;
}

// The context holds pointers to the source and window inside controls. Keeping them behind a
// unique_ptr leaves their addresses unchanged when a Completed is moved.
struct Completed {
    std::unique_ptr<cs::Controls> controls;
    PhaseMixtureWork work;
    IntegrationResult result;
};

Completed run(const cs::Trajectory& t, const IntegrationSettings& settings, const WavetableMixturePlan& plan,
        PhaseMixtureWork start = {}) {
    // r is filled before the context takes addresses inside it, and complete() counts straight
    // into r.work. The empty result is only a placeholder until the call returns.
    Completed r{cs::controls_of(t), start, {}};
    const CompletionContext context{&settings, &r.controls->source, &plan, &r.controls->window, &r.work};
    r.result = completion::complete(context);
    return r;
}

// Builds the error a test expects: the failing panel, the piece b..e within it, where 0..1 is the
// whole panel, and the counters at the moment of failure.
PhaseMixtureIntegrationError error_of(PhaseMixtureFailure kind, std::uint64_t panel, double b, double e,
                                      const PhaseMixtureWork& work) {
    return {kind, panel, b, e, work};
}

TEST(MixtureCompletionTest, SettingsTable) {
    struct Case {
        const char* name;
        IntegrationSettings settings;
        PhaseMixtureWork start;
        PhaseMixtureIntegrationError expected;
    };
    // Each row changes one field of settings that otherwise read the vibrato, so a refusal can
    // only come from that field.
    const auto with = [](auto edit) {
        IntegrationSettings s = settings_with(1e-9);
        edit(s);
        return s;
    };
    // Seven panels already counted against a budget of 7 leave room for none. The error must
    // return the record with 7, not 8: the budget is checked before the next panel is counted.
    PhaseMixtureWork seven;
    seven.candidate_panels = 7;
    const Case cases[] = {
        {"split 0", with([](auto& s) { s.split_fraction = 0.0; }), {},
         error_of(PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, {})},
        {"split 1", with([](auto& s) { s.split_fraction = 1.0; }), {},
         error_of(PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, {})},
        {"divisor 0", with([](auto& s) { s.panel_divisor = 0; }), {},
         error_of(PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, {})},
        {"NaN target", with([](auto& s) { s.accuracy_target = std::nan(""); }), {},
         error_of(PhaseMixtureFailure::AccuracyNotMet, 0, 0.0, 1.0, {})},
        {"budget 0", with([](auto& s) { s.panel_budget = 0; }), {},
         error_of(PhaseMixtureFailure::WorkBudgetExceeded, 0, 0.0, 1.0, {})},
        {"budget at entry", with([](auto& s) { s.panel_budget = 7; }), seven,
         error_of(PhaseMixtureFailure::WorkBudgetExceeded, 0, 0.0, 1.0, seven)},
    };
    for (const Case& c : cases) {
        const Completed r = run(vibrato(), c.settings, sine_plan(), c.start);
        // Stops at the first row that gives a reading, because the next line asks for an error
        // that would not exist.
        ASSERT_FALSE(r.result.has_value()) << c.name;
        EXPECT_EQ(r.result.error(), c.expected) << c.name;
    }
}

// The whole record is compared, so counters not set below are expected to be zero; no refinement
// and no hull call may happen. The 32s stand for one step per panel, which means that no panel is
// split.
TEST(MixtureCompletionTest, VibratoBuildsAnchorsOnceThenShifts) {
    PhaseMixtureWork start;
    start.candidate_panels = 64;  // counted before the completion: two more pieces per panel
    const Completed r = run(vibrato(), settings_with(1e-9), sine_plan(), start);
    ASSERT_TRUE(r.result.has_value());
    PhaseMixtureWork expected = start;
    // 64 carried in plus one piece for each of 32 panels.
    expected.candidate_panels = 96;
    expected.stable_panels = 32;
    expected.component_attempts = 32;
    expected.taylor_completion_attempts = 32;
    expected.reader_polynomial_attempts = 32;
    expected.reader_polynomial_fallbacks = 32;  // the fixture has no cell tables
    expected.derivative_anchor_builds = 1;
    // There are 32 shifts for 32 panels beside the single build, so the panel that builds the
    // anchor does not save a shift.
    expected.derivative_anchor_shifts = 32;
    expected.derivative_anchor_completion_attempts = 32;
    EXPECT_EQ(r.work, expected);
    EXPECT_EQ(r.result->candidate_panels, 96u);
    for (const PanelReading& p : r.result->panels) {
        // 96 candidate pieces over 32 panels are 3 each: the 2 carried in and the 1 taken here.
        EXPECT_EQ(p.pieces, 3u);
        for (double radius : p.radii) EXPECT_LE(radius, 1e-9);
    }
}

TEST(MixtureCompletionTest, DepthAndLedgerFailures) {
    // A target far below what a hull or a Taylor read reaches: every piece declines and is refused.
    const double target = 1e-30;
    // The cost of examining one piece that is refused: counted, tried as one component, sent on by
    // the Taylor preflight, then read once by the hull.
    PhaseMixtureWork whole;
    whole.candidate_panels = 1;
    whole.stable_panels = 1;
    whole.component_attempts = 1;
    whole.taylor_preflight_refinements = 1;
    whole.reader_hull_calls = 1;
    {  // Depth 0: the panel itself fails.
        const Completed r = run(vibrato(), settings_with(target, 0), sine_plan());
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.result.error(), error_of(PhaseMixtureFailure::DepthLimit, 0, 0.0, 1.0, whole));
    }
    {  // Depth 1: the left half is examined first and named.
        const Completed r = run(vibrato(), settings_with(target, 1), sine_plan());
        ASSERT_FALSE(r.result.has_value());
        // Piece 0..1 is refused and split at 0.5, then 0..0.5 is refused at the limit. The counts
        // are 2 and not 3 because the right half is never examined.
        PhaseMixtureWork two = whole;
        two.candidate_panels = two.stable_panels = two.component_attempts = 2;
        two.taylor_preflight_refinements = two.reader_hull_calls = 2;
        EXPECT_EQ(r.result.error(), error_of(PhaseMixtureFailure::DepthLimit, 0, 0.0, 0.5, two));
    }
    {  // Depths the stack cannot hold count as the deepest it can.
        // Halving the left piece 52 times takes its end from 1 to 2^-52. By then 52 right halves
        // wait beside the current piece, 53 in all, which is what the stack can hold.
        const Completed deepest = run(vibrato(), settings_with(target, 52), sine_plan());
        ASSERT_FALSE(deepest.result.has_value());
        EXPECT_EQ(deepest.result.error().begin, 0.0);
        EXPECT_EQ(deepest.result.error().end, 0x1p-52);
        // Larger depths must give the same error and the same counters as 52, up to the largest
        // value the field can store.
        for (std::uint8_t depth : {std::uint8_t{53}, std::uint8_t{200}, std::uint8_t{255}}) {
            const Completed r = run(vibrato(), settings_with(target, depth), sine_plan());
            ASSERT_FALSE(r.result.has_value());
            EXPECT_EQ(r.result.error(), deepest.result.error()) << int(depth);
            EXPECT_EQ(r.work, deepest.work) << int(depth);
        }
    }
}

TEST(MixtureCompletionTest, ComponentBudgetAndPassedUpCodes) {
    const WavetableMixturePlan morph = plan_of({testing::sine_wave(), testing::saw_wave(4)});
    cs::Trajectory between = vibrato();
    between.position = [](double u) { return 0.5 + 0.001 * u; };  // two frames sound
    {  // The budget is reached at the second component, after the first was counted.
        IntegrationSettings s = settings_with(1e-9);
        // Two frames sound, so the piece needs two component attempts. One fits the budget, and
        // the error shows it with its refinement already counted.
        s.component_budget = 1;
        const Completed r = run(between, s, morph);
        ASSERT_FALSE(r.result.has_value());
        PhaseMixtureWork w;
        w.candidate_panels = 1;
        w.stable_panels = 1;
        w.component_attempts = 1;
        w.taylor_preflight_refinements = 1;
        EXPECT_EQ(r.result.error(), error_of(PhaseMixtureFailure::ComponentBudgetExceeded, 0, 0.0, 1.0, w));
    }
    {  // A reader-polynomial counter at its largest value: its code passes up after the refinements.
        PhaseMixtureWork start;
        // Both components are attempted and refined before the reader-polynomial step, hence the
        // 2s below. The full counter must stay at its largest value and not wrap to 0.
        start.reader_polynomial_attempts = most;
        const Completed r = run(between, settings_with(1e-9), morph, start);
        ASSERT_FALSE(r.result.has_value());
        PhaseMixtureWork w = start;
        w.candidate_panels = 1;
        w.stable_panels = 1;
        w.component_attempts = 2;
        w.taylor_preflight_refinements = 2;
        EXPECT_EQ(r.result.error(), error_of(PhaseMixtureFailure::WorkBudgetExceeded, 0, 0.0, 1.0, w));
    }
    {  // A guarded counter at its largest value ends the call the same way.
        PhaseMixtureWork start;
        // The anchor build comes after the reader polynomial was tried and fell back, so those two
        // counts are 1 when the full counter ends the call.
        start.derivative_anchor_builds = most;
        const Completed r = run(vibrato(), settings_with(1e-9), sine_plan(), start);
        ASSERT_FALSE(r.result.has_value());
        PhaseMixtureWork w = start;
        w.candidate_panels = 1;
        w.stable_panels = 1;
        w.component_attempts = 1;
        w.taylor_preflight_refinements = 1;
        w.reader_polynomial_attempts = 1;
        w.reader_polynomial_fallbacks = 1;
        EXPECT_EQ(r.result.error(), error_of(PhaseMixtureFailure::WorkBudgetExceeded, 0, 0.0, 1.0, w));
    }
}

// Calls stable_piece directly, since its result has two layers: the outer one tells whether the
// call failed, the inner one whether the piece was accepted. A zero target is no failure, it only
// leaves the inner layer empty.
TEST(StableCompletionTest, SilentWavetableGivesTheReaderErrorAlone) {
    const WavetableMixturePlan silent = plan_of({testing::Waveform{}});
    for (double target : {1e-9, 0.0}) {
        auto c = cs::controls_of(vibrato());
        const IntegrationSettings settings = settings_with(target);
        PhaseMixtureWork work;
        CompletionScratch scratch;
        const CompletionContext context{&settings, &c->source, &silent, &c->window, &work};
        const Moments8 w = piece_bernstein_weights(0.0, 1.0);
        std::array<double, 8> shares{};
        // Three quarters of the target are divided over the eight moments by their weights. With a
        // target of 0 the shares leave no room for an error above zero.
        for (std::size_t k = 0; k < 8; ++k) shares[k] = tolerance_share(0.75 * target, w[k]);
        const PieceResult r = completion::stable_piece(context, 4, 0.0, 1.0, w, shares, true, scratch);
        ASSERT_TRUE(r.has_value());
        PhaseMixtureWork expected;
        expected.stable_panels = 1;
        // A silent component is counted here and not as an attempt, so the exact record also shows
        // that no component work was done.
        expected.zero_components = 1;
        EXPECT_EQ(work, expected) << target;
        ASSERT_EQ(r->has_value(), target > 0.0) << target;  // [−E, E] is accepted iff within the shares
        if (*r) {
            for (const Enclosure& m : **r) {
                // The wave itself adds nothing, so what is left is the reader's error, centred on
                // zero and still wider than zero.
                EXPECT_EQ(m.lower, -m.upper);
                EXPECT_GT(m.upper, 0.0);
            }
        }
    }
}

TEST(MixtureCompletionTest, NoAllocationOverTenThousandPanels) {
    const PhaseWindow window = cs::window_of(vibrato());
    const IntegrationSettings settings = settings_with(1e-9);
    PhaseMixtureWork work;
    int read = 0;
    // The shared plan is built on first use, which may be here when the case runs alone.
    const WavetableMixturePlan& plan = sine_plan();
    // Counting starts here, after the window, settings and plan are built, so their allocations
    // stay out of the total.
    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 312; ++n) {  // 32 panels each, through the integrator's entry
        // 312 calls of 32 panels make 9984. The entry clears the record on each call, so the
        // counts do not pile up against the panel budget.
        read += mixture_integrator::render_source(settings, window, plan, work).has_value();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(read, 312);
}

// Runs the same trajectory once per kernel and compares exactly, without a tolerance: both must
// take the same steps and give equal bounds.
TEST(MixtureCompletionTest, PackedAndScalarKernelsGiveTheSameReadings) {
    if (dsp::active_kernel_tier() == dsp::KernelTier::Portable) VELMORA_SKIP_NOT_AVAILABLE("this processor lacks AVX2");
    const WavetableMixturePlan morph = plan_of({testing::sine_wave(), testing::saw_wave(8)});
    cs::Trajectory sweep = vibrato();
    // At u = 0 and u = 1 the position is 0.40 and 0.41, between the two frames, so both kernels
    // have to mix two components.
    sweep.position = [](double u) { return 0.4 + 0.01 * u; };
    std::array<std::optional<Completed>, 2> runs;
    for (std::uint8_t packed : {std::uint8_t{0}, std::uint8_t{1}}) {
        Completed r{cs::controls_of(sweep), {}, {}};
        // Has to be set before complete() runs; the context only points at the source and sees the
        // value it has then.
        r.controls->source.packed = packed;
        const IntegrationSettings settings = settings_with(1e-10);
        const CompletionContext context{&settings, &r.controls->source, &morph, &r.controls->window, &r.work};
        r.result = completion::complete(context);
        ASSERT_TRUE(r.result.has_value()) << int(packed);
        runs[packed] = std::move(r);
    }
    EXPECT_EQ(runs[0]->work, runs[1]->work);
    for (std::size_t j = 0; j < 32; ++j) {
        EXPECT_EQ(runs[0]->result->panels[j].moments, runs[1]->result->panels[j].moments) << j;
        EXPECT_EQ(runs[0]->result->panels[j].pieces, runs[1]->result->panels[j].pieces) << j;
    }
}

TEST(PieceStackDeathTest, PushPastTheStackStops) {
    PieceStack stack;
    // Fills the stack to its last place. The push that stops the program runs in the death test's
    // child process.
    for (std::size_t k = 0; k < PieceStack::capacity; ++k) stack.push({0.0, 1.0, 0});
    EXPECT_DEATH(stack.push({0.0, 1.0, 0}), "the piece stack holds at most 53 pieces");
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
