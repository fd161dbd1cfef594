/*
 * Builds the overlay that holds unmodulated values, target domains and expression scratch, and
 * puts those values back after modulation. build checks the plan against the planned storage and
 * sizes the buffers once. From then on applying offsets fills the bases and raises bases_saved,
 * and restoring copies them back and lowers it. copy_checkpoint transfers this state between two
 * overlays of the same shape without resizing either.
 */
#include "velmora/synth/modular/modulation/effective_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

void require_same(std::size_t a, std::size_t b, const char* what) {
    if (a != b) fatal(what);
}

// Bases are stored in target order, so this walk must visit targets in the order used when they
// were saved: runs one after another, or else the scattered list.
template <typename Value>
void restore(std::span<Value> values, const ModulationPlan& plan, std::span<const Value> bases) {
    if (!plan.runs.empty()) {
        std::size_t next = 0;
        for (const TargetRun& run : plan.runs) {
            // next never passes the number of bases, because each run is checked before it is
            // added, so the subtraction cannot wrap.
            if (run.length > bases.size() - next) fatal("modulation bases for every run");
            // Testing the start first and then the remaining room avoids first_slot + length,
            // which could overflow.
            if (run.first_slot > values.size() || run.length > values.size() - run.first_slot) {
                fatal("modulation run within the effective values");
            }
            std::copy_n(bases.begin() + static_cast<std::ptrdiff_t>(next), run.length,
                        values.begin() + static_cast<std::ptrdiff_t>(run.first_slot));
            next += run.length;
        }
        return;
    }
    const std::size_t n = std::min(plan.scattered.size(), bases.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t slot = plan.scattered[i].slot;
        if (slot >= values.size()) fatal("modulation target within the effective values");
        values[slot] = bases[i];
    }
}

}  // namespace

std::size_t ModulationPlan::target_count() const {
    std::size_t total = scattered.size();
    for (const TargetRun& run : runs) total += run.length;
    return total;
}

std::unique_ptr<EffectiveOverlay> EffectiveOverlay::build(const ModulationPlan& plan, std::span<const ParameterSpec> specs,
                                                          float sample_rate, const ModulationStorage& storage) {
    const bool has_targets = !plan.scattered.empty() || !plan.runs.empty();
    // Storage of form None must go with a plan without targets, and any other form with a plan
    // that has some.
    if ((storage.form == ModulationForm::None) == has_targets) fatal("modulation storage topology");
    if (storage.form == ModulationForm::None) return nullptr;
    // The binary32 operations would walk only the runs of such a plan and lose the rest.
    if (!plan.scattered.empty() && !plan.runs.empty()) fatal("modulation plan mixes scattered targets and runs");
    const std::size_t targets = plan.target_count();
    const bool wide = storage.form == ModulationForm::Binary64Targets;
    if (targets != (wide ? storage.binary64_targets : storage.binary32_targets)) fatal("modulation target count");
    const std::size_t expressions = plan.expressions.size();
    // A scratch table is planned only when it saves work: 3 expressions for 8 targets need 3
    // entries, while 8 expressions for 8 targets need 0 and are evaluated in place.
    if (storage.expressions != (expressions < targets ? expressions : 0)) fatal("modulation expression count");
    for (const ScatteredTarget& t : plan.scattered) {
        if (t.expression >= expressions) fatal("modulation expression index");
    }
    for (const TargetRun& run : plan.runs) {
        // Checked before the loop below indexes the run's expressions.
        if (run.expressions.size() < run.length) fatal("modulation run expressions");
        for (std::size_t j = 0; j < run.length; ++j) {
            // The vector kernels load scratch entries by these indices without a check of their
            // own.
            if (run.expressions[j] >= expressions) fatal("modulation expression index");
        }
    }

    auto overlay = std::make_unique<EffectiveOverlay>();
    overlay->bases32.assign(storage.binary32_targets, 0.0f);
    if (wide) overlay->bases64.emplace(storage.binary64_targets, 0.0);

    // Domains in target order; each is checked once here so that no per-frame kernel has to.
    overlay->domains.reserve(storage.domains);
    const auto add_domain = [&](std::uint64_t slot) {
        // Targets beyond the planned number of domains get none. The opposite case, too few
        // targets, is caught after both loops.
        if (overlay->domains.size() == storage.domains) return;
        if (slot >= specs.size()) fatal("modulation target slot within the parameter table");
        const ParameterSpec& spec = specs[slot];
        const TargetDomain domain{spec.minimum, spec.effective_maximum(sample_rate)};
        // Written as a negation so that a NaN bound fails as well as a minimum above the maximum.
        if (!(domain.minimum <= domain.maximum)) fatal("modulation target domain");
        overlay->domains.push_back(domain);
    };
    // Scattered targets and then runs, which gives domains the same index as the bases.
    for (const ScatteredTarget& t : plan.scattered) add_domain(t.slot);
    for (const TargetRun& run : plan.runs) {
        for (std::size_t j = 0; j < run.length; ++j) add_domain(run.first_slot + j);
    }
    if (overlay->domains.size() != storage.domains) fatal("planned modulation target");

    overlay->law = storage.exact_law != 0 ? OffsetLawKind::Exact : OffsetLawKind::Plain;
    if (storage.expressions != 0) {
        // At most one of the two tables exists, matching the law that fills it.
        if (overlay->law == OffsetLawKind::Exact) overlay->exact_scratch.emplace(storage.expressions);
        else overlay->scratch.emplace(storage.expressions, 0.0);
    }
    // Chosen once from the run lengths and the processor, so applying a frame only reads the
    // stored tier.
    overlay->kernel_tier = DenseTargets::select_kernel(plan);
    overlay->bases_saved = false;
    return overlay;
}

void EffectiveOverlay::restore_binary32_bases(std::span<float> values, const ModulationPlan& plan) {
    // Without saved bases the values are already unmodulated. Copying anyway would write stale
    // bases, or the zeros from build, over live parameters.
    if (!bases_saved) return;
    restore<float>(values, plan, bases32);
    // Lowered so that a second restore without a new apply changes nothing.
    bases_saved = false;
}

void EffectiveOverlay::restore_binary64_bases(std::span<double> values, const ModulationPlan& plan) {
    // Tested before the flag, so an overlay without wide bases fails even when there is nothing to
    // restore.
    if (!bases64) fatal("compiled wide modulation bases");
    if (!bases_saved) return;
    restore<double>(values, plan, *bases64);
    bases_saved = false;
}

// Every shape check comes before the first copy, so a mismatch never leaves the twin half written.
void EffectiveOverlay::copy_checkpoint(EffectiveOverlay& twin, const EffectiveOverlay& live) {
    require_same(twin.bases32.size(), live.bases32.size(), "checkpoint modulation bases must match in length");
    if (twin.bases64.has_value() != live.bases64.has_value()) fatal("checkpoint modulation parameter domain");
    if (live.bases64) require_same(twin.bases64->size(), live.bases64->size(), "checkpoint modulation bases must match in length");
    require_same(twin.domains.size(), live.domains.size(), "checkpoint modulation domains must match in length");
    if (twin.law != live.law) fatal("checkpoint offset law");
    if (twin.scratch.has_value() != live.scratch.has_value() || twin.exact_scratch.has_value() != live.exact_scratch.has_value()) {
        fatal("checkpoint construction shape");
    }
    if (live.scratch) require_same(twin.scratch->size(), live.scratch->size(), "checkpoint expression scratch must match in length");
    if (live.exact_scratch) {
        require_same(twin.exact_scratch->size(), live.exact_scratch->size(), "checkpoint expression scratch must match in length");
    }
    // Equal sizes: plain element copies into the twin's own storage.
    std::copy(live.bases32.begin(), live.bases32.end(), twin.bases32.begin());
    if (live.bases64) std::copy(live.bases64->begin(), live.bases64->end(), twin.bases64->begin());
    std::copy(live.domains.begin(), live.domains.end(), twin.domains.begin());
    if (live.scratch) std::copy(live.scratch->begin(), live.scratch->end(), twin.scratch->begin());
    if (live.exact_scratch) std::copy(live.exact_scratch->begin(), live.exact_scratch->end(), twin.exact_scratch->begin());
    // The flag has to travel with the bases: it tells whether the twin's next restore should use
    // them.
    twin.bases_saved = live.bases_saved;
    twin.kernel_tier = live.kernel_tier;
}

}  // namespace velmora::synth::modular
