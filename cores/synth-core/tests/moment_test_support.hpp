#pragma once

#include <xmmintrin.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>

#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/moment_plant.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// Shared pieces of the moment plant and source tests: the patch tables, the prefilter, a sine
// bank and an integrator that can fail once or edit its readings.
namespace velmora::synth::modular::moment_test {

namespace pr = phase_reconstruction;

inline SourceTablesRef tables() {
    static const SourceTablesRef shared = [] {
        auto t = std::make_shared<SourceKernelTables>();
        SourceKernel::tables_init(*t);
        return SourceTablesRef(t);
    }();
    return shared;
}

inline PrefilterRef prefilter() {
    static const PrefilterRef kernel = std::make_shared<pr::PrefilterKernel>(pr::Prefilter::build_kernel());
    return kernel;
}

// A one-level sine bank compiled for `design_rate`.
inline std::shared_ptr<const pr::WavetableMixturePlan> sine_bank(double design_rate) {
    const auto table = testing::make_template({testing::sine_wave()}, {1});
    auto plan = pr::WavetableMixturePlan::bind({table, design_rate, 1, 32}, std::nullopt);
    if (!plan) std::abort();
    return std::make_shared<const pr::WavetableMixturePlan>(std::move(*plan));
}

// The library's integrator, with one attempt failing (counted from 1) and the readings edited.
struct ScriptedIntegrator {
    std::size_t calls = 0;
    std::size_t fail_at = 0;
    void (*edit)(pr::MixtureReading&) = nullptr;

    static std::expected<void, PhaseMixtureIntegrationError> run(void* self, const pr::IntegrationSettings& settings,
                                                                 const pr::PhaseWindow& window,
                                                                 const pr::WavetableMixturePlan& plan,
                                                                 PhaseMixtureWork& work, pr::MixtureReading& out) {
        auto& s = *static_cast<ScriptedIntegrator*>(self);
        ++s.calls;
        if (s.calls == s.fail_at) {
            work = {};
            work.candidate_panels = 7;
            return std::unexpected(
                PhaseMixtureIntegrationError{PhaseMixtureFailure::WorkBudgetExceeded, 3, 0.25, 0.3125, work});
        }
        auto r = pr::mixture_integrator::render_source(settings, window, plan, work);
        if (!r) return std::unexpected(r.error());
        out = *r;
        if (s.edit != nullptr) s.edit(out);
        return {};
    }
    MomentIntegrator hook() { return {&ScriptedIntegrator::run, this}; }
};

// Sets the floating-point control word for one scope and restores it after.
class ControlWord {
public:
    explicit ControlWord(unsigned word) : saved_(_mm_getcsr()) { _mm_setcsr(word); }
    ~ControlWord() { _mm_setcsr(saved_); }
    ControlWord(const ControlWord&) = delete;
    ControlWord& operator=(const ControlWord&) = delete;

private:
    unsigned saved_;
};

}  // namespace velmora::synth::modular::moment_test
