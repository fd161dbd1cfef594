#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "completion_support.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/completion.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace cs = completion_support;
using modular::PhaseMixtureFailure;

const WavetableMixturePlan& sine_plan() {
    static const WavetableMixturePlan plan = [] {
        auto bound = WavetableMixturePlan::bind({testing::make_template({testing::sine_wave()}, {1}), 48000.0 * 32, 1, 32},
                                                std::nullopt);
        return std::move(*bound);
    }();
    return plan;
}

cs::Trajectory vibrato() {
    cs::Trajectory t;
    // 480 Hz at 48 kHz with a 5 Hz vibrato of ±2 %.
    t.phase = [](double u) { return 0.01 * u + 0.0002 / (2 * std::numbers::pi * 5.0 / 48000.0) * std::sin(2 * std::numbers::pi * 5.0 / 48000.0 * u); };
    return t;
}

IntegrationSettings settings_with(double target) {
    IntegrationSettings s;
    s.accuracy_target = target;
    s.split_fraction = 0.25;
    s.panel_budget = 100000;
    s.component_budget = 100000;
    s.panel_divisor = 8;
    s.maximum_split_depth = 12;
    return s;
}

TEST(MixtureCompletionTest, VibratoCompletes) {
    auto c = cs::controls_of(vibrato());
    const IntegrationSettings settings = settings_with(1e-9);
    PhaseMixtureWork work;
    const CompletionContext context{&settings, &c->source, &sine_plan(), &c->window, &work};
    const IntegrationResult r = completion::complete(context);
    if (!r) {
        const auto& e = r.error();
        ADD_FAILURE() << int(e.failure) << " panel " << e.interval_index << " [" << e.begin << ", " << e.end << "]";
    }
    std::cout << "candidate " << work.candidate_panels << " stable " << work.stable_panels << " boundary "
              << work.boundary_panels << " attempts " << work.component_attempts << " prep fail "
              << work.taylor_preparation_failures << " refinements " << work.taylor_preflight_refinements
              << " taylor " << work.taylor_completion_attempts << " tfail " << work.taylor_completion_failures
              << " hull " << work.reader_hull_calls << " admitted " << work.boundary_admitted_panels << " rp "
              << work.reader_polynomial_attempts << " rpfb " << work.reader_polynomial_fallbacks << " builds "
              << work.derivative_anchor_builds << " shifts " << work.derivative_anchor_shifts << " da "
              << work.derivative_anchor_completion_attempts << " dafb " << work.derivative_anchor_fallbacks << "\n";
    if (r) std::cout << r->panels[3].moments[2] << " r " << r->panels[3].radii[2] << "\n";
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
