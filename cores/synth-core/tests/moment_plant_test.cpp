/*
 * Drives the plant one sample at a time and checks its values, bounds, faults and state. A step
 * computes a sample from the request and leaves the track alone; the commit then makes the new
 * state current, so a failed step can be retried. The tests compare state hashes before and after
 * failures and between twin plants given the same requests. A scripted integrator makes a chosen
 * call fail or edits the reading, which lets each later stage be reached on purpose.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "moment_test_support.hpp"

namespace velmora::synth::modular {
namespace {

namespace pr = phase_reconstruction;

constexpr float plant_test_rate = 48000.0f;

using moment_test::ScriptedIntegrator;

SourceTablesRef plant_test_tables() { return moment_test::tables(); }
PrefilterRef plant_test_prefilter() { return moment_test::prefilter(); }

// The bank is built on first use and then shared by the plants of all tests here, which hold it as
// const.
std::shared_ptr<const pr::WavetableMixturePlan> plant_test_sine_bank() {
    static const auto bank = moment_test::sine_bank(32.0 * plant_test_rate);
    return bank;
}

// A complete plant at start phase 0; without an argument it runs with an empty integrator hook,
// which is how the unscripted twins are made.
MomentPlant sine_plant(MomentIntegrator integrator = {}) {
    MomentPlant plant(plant_test_tables(), plant_test_prefilter(), plant_test_rate, 0.0, true);
    plant.set_bank({plant_test_sine_bank(), std::nullopt});
    plant.set_budget(IntegrationBudget::wavetable());
    plant.set_integrator(integrator);
    return plant;
}

// The request depends on n alone, so a retried sample or a twin plant gets exactly the same
// controls. The frequency stays within 410 to 470 Hz.
SourceRequest gliding_request(std::size_t n) {
    const double t = static_cast<double>(n);
    return {0.3 * std::sin(t / 17.0), static_cast<float>(440.0 + 30.0 * std::sin(t / 40.0)), 0.5f, 0.0f};
}

TEST(MomentPlantStep, TheFirstSamplePrimesTheHistoryWithThePresentControls) {
    MomentPlant plant = sine_plant();
    const SourceRequest request{0.0, 480.0f, 0.75f, 0.25f};
    ASSERT_TRUE(plant.step(request).has_value());
    EXPECT_FALSE(plant.track().primed);  // nothing changes before the commit
    plant.commit();
    const PhaseTrack& t = plant.track();
    ASSERT_TRUE(t.primed);
    const double inc = 480.0 / 48000.0;
    // The phase is already that of the next sample: it started at 0 and moved on by 480 / 48000 =
    // 0.01.
    EXPECT_DOUBLE_EQ(t.phase, inc);
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(t.history[k].level, 0.75);
        EXPECT_EQ(t.history[k].frame_position, 0.25);
        EXPECT_EQ(t.history[k].increment, inc);
        // Entry 19 is the present sample with phase 0, and entry 0 lies 19 increments earlier, at
        // 1 - 0.19 = 0.81. The added 1.0 keeps the argument positive, since fmod keeps the sign of
        // its first argument.
        EXPECT_NEAR(t.history[k].start_phase, std::fmod(1.0 + (static_cast<double>(k) - 19.0) * inc, 1.0), 1e-15) << k;
    }
}

TEST(MomentPlantStep, EverySampleLiesInsideItsBoundsAndASteadyToneKeepsItsLevel) {
    MomentPlant plant = sine_plant();
    double peak = 0.0, widest = 0.0;
    for (std::size_t n = 0; n < 400; ++n) {
        const auto y = plant.step({0.0, 1000.0f, 0.5f, 0.0f});
        ASSERT_TRUE(y.has_value()) << n;
        ASSERT_LE(y->bounds.lower, y->value) << n;
        ASSERT_LE(y->value, y->bounds.upper) << n;
        plant.commit();
        widest = std::max(widest, y->bounds.upper - y->bounds.lower);
        // The first 200 samples are left out so that the start-up of the filters does not count
        // towards the peak.
        if (n >= 200) peak = std::max(peak, std::abs(y->value));
    }
    std::printf("steady 1 kHz: peak %.6f, widest enclosure %.3g\n", peak, widest);
    // At 48 samples per cycle the nearest sample can miss the crest by 1/96 of a cycle, which
    // reads 0.5 * cos(2 pi / 96), about 0.4989. The tolerance has to cover that loss of 0.0011.
    EXPECT_NEAR(peak, 0.5, 2e-3);
}

TEST(MomentPlantStep, AFailedSampleLeavesTheStateBitIdentical) {
    ScriptedIntegrator failing{0, 130, nullptr};
    // The hook works on the script object itself, as the call count read below shows, so the
    // script must outlive the plant.
    MomentPlant plant = sine_plant(failing.hook());
    MomentPlant twin = sine_plant();
    for (std::size_t n = 0; n < 140; ++n) {
        const SourceRequest request = gliding_request(n);
        // True just before the call that is scripted to fail. The failed call still counts, so the
        // same request goes through when it is stepped again below.
        if (failing.calls + 1 == failing.fail_at) {
            const std::uint64_t before = plant.state_hash();
            const auto bad = plant.step(request);
            ASSERT_FALSE(bad.has_value());
            const auto* integration = std::get_if<phase_fault::Integration>(&bad.error().fault);
            ASSERT_NE(integration, nullptr);
            EXPECT_EQ(integration->error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
            EXPECT_EQ(bad.error().work.candidate_panels, 7u);
            EXPECT_EQ(plant.state_hash(), before);
            EXPECT_EQ(plant.state_hash(), twin.state_hash());
        }
        const auto a = plant.step(request), b = twin.step(request);
        ASSERT_TRUE(a.has_value() && b.has_value()) << n;
        EXPECT_EQ(a->value, b->value) << n;  // the retried sample is the one the twin rendered
        plant.commit();
        twin.commit();
    }
    EXPECT_EQ(plant.state_hash(), twin.state_hash());
}

TEST(MomentPlantStep, EachStageFailureHasItsOwnFaultAndChangesNothing) {
    struct Case {
        const char* name;
        void (*edit)(pr::MixtureReading&);
        OscillatorPhaseFault expected;
    };
    // Points and enclosures are filtered separately, so each case spoils only one of them; the
    // fault must name the stage and the index of the spoiled panel.
    const Case cases[] = {
        {"point moment not finite",
         [](pr::MixtureReading& r) { r.panels[5].midpoints[2] = std::numeric_limits<double>::quiet_NaN(); },
         phase_fault::Prefilter{5, {}}},
        {"moment enclosure not finite",
         [](pr::MixtureReading& r) { r.panels[19].moments[4].upper = std::numeric_limits<double>::infinity(); },
         phase_fault::Bounds{bounds_failure::Prefilter{19}, {}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedIntegrator script{0, 0, nullptr};
        MomentPlant plant = sine_plant(script.hook());
        // Three good samples come first, so the hash is compared on a state that already has
        // history in it.
        for (std::size_t n = 0; n < 3; ++n) {
            ASSERT_TRUE(plant.step(gliding_request(n)).has_value());
            plant.commit();
        }
        script.edit = k.edit;
        const std::uint64_t before = plant.state_hash();
        const auto bad = plant.step(gliding_request(3));
        ASSERT_FALSE(bad.has_value());
        OscillatorPhaseFault got = bad.error().fault;  // the work travels with it
        // The expected faults carry empty work, so the work is cleared before comparing. The
        // requires test lets the visitor compile for alternatives that have no work member.
        std::visit([](auto& f) {
            if constexpr (requires { f.work; }) f.work = {};
        }, got);
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(plant.state_hash(), before);
    }
}

TEST(MomentPlantStep, ValuesTooLargeForTheHalfbandFailAsAReturnFromIt) {
    ScriptedIntegrator script{0, 0, [](pr::MixtureReading& r) {
                                  for (auto& p : r.panels) {
                                      // Over a full history the prefilter taps add up to 8, so
                                      // moments of 2e307 come out near 1.6e308. That is below the
                                      // largest double, about 1.8e308, but the sum of two such
                                      // values is not.
                                      p.midpoints.fill(2e307);
                                      p.moments.fill({2e307, 2e307});
                                  }
                              }};
    MomentPlant plant(plant_test_tables(), plant_test_prefilter(), plant_test_rate, 0.0, false);
    plant.set_bank({plant_test_sine_bank(), std::nullopt});
    plant.set_budget(IntegrationBudget::wavetable());
    plant.set_integrator(script.hook());
    // The filtered values stay finite; a halfband pair of them does not, once both halves of a
    // window hold them.
    for (std::size_t n = 0; n < 4; ++n) {
        const std::uint64_t before = plant.state_hash();
        const auto y = plant.step(gliding_request(n));
        if (y) {
            // Good samples must be committed, or the large values would never build up in the
            // filter windows and nothing would overflow.
            plant.commit();
            continue;
        }
        const auto* r = std::get_if<phase_fault::Return>(&y.error().fault);
        ASSERT_NE(r, nullptr) << debug_form(y.error().fault);
        EXPECT_EQ(r->failure.stage, DecimatorStage::Halfband1);
        EXPECT_EQ(plant.state_hash(), before);
        return;
    }
    FAIL() << "no sample overflowed";
}

TEST(MomentPlantStep, TheErrorRadiusOfAValueAgainstItsBounds) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        dsp::Enclosure bounds;
        std::optional<double> radius;
    };
    // The radius is the distance to the farther bound: 0.5 in [0.25, 1] gives max(0.25, 0.5) =
    // 0.5. A distance that is not finite gives no radius at all.
    const Case cases[] = {
        {0.25, {0.25, 0.25}, 0.0},
        {0.0, {0.0, 0.0}, 0.0},
        {0.5, {0.25, 1.0}, 0.5},
        {0.5, {0.0, 0.625}, 0.5},
        {2.0, {0.5, 1.0}, 1.5},   // above both bounds: the far one
        {-1.0, {0.0, 0.5}, 1.5},  // below both bounds
        {0.5, {0.0, inf}, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), {0.0, 1.0}, std::nullopt},
        {1e308, {-1e308, 1e308}, std::nullopt},  // the distance itself overflows
    };
    for (const Case& k : cases) {
        const std::optional<double> r = MomentPlant::error_radius(k.value, k.bounds);
        ASSERT_EQ(r.has_value(), k.radius.has_value()) << k.value;
        if (r) {
            EXPECT_NEAR(*r, *k.radius, 1e-15) << k.value;
        }
    }
    // The loop allows 1e-15, so this checks separately that a value equal to both bounds has a
    // radius of exactly zero, with no rounding margin added.
    EXPECT_EQ(MomentPlant::error_radius(0.25, {0.25, 0.25}), std::optional<double>(0.0));
}

TEST(MomentPlantStep, ResetAndCheckpointCopiesCarryTheWholeState) {
    MomentPlant live = sine_plant();
    MomentPlant fresh = sine_plant();
    MomentPlant twin = sine_plant();
    for (std::size_t n = 0; n < 50; ++n) {
        ASSERT_TRUE(live.step(gliding_request(n)).has_value());
        live.commit();
    }
    twin.copy_state_from(live);
    EXPECT_EQ(twin.state_hash(), live.state_hash());
    const auto a = live.step(gliding_request(50)), b = twin.step(gliding_request(50));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, b->value);
    // The reset phase must be the 0.0 that sine_plant passes to the constructor for the hash to
    // equal a fresh plant's. The last step of live is still uncommitted here, and the reset has to
    // leave no trace of it.
    live.reset(0.0);
    EXPECT_EQ(live.state_hash(), fresh.state_hash());
}

// The two plants differ only in the last constructor argument. Copying state between them ends the
// process instead of returning an error, so both sides of a copy must be built alike.
TEST(MomentPlantDeath, CheckpointLinesMustMatch) {
    MomentPlant with(plant_test_tables(), plant_test_prefilter(), plant_test_rate, 0.0, true);
    MomentPlant without(plant_test_tables(), plant_test_prefilter(), plant_test_rate, 0.0, false);
    EXPECT_DEATH(with.copy_state_from(without), "checkpoint alignment");
}

}  // namespace
}  // namespace velmora::synth::modular
