/*
 * Applies modulation to binary64 values and drives one control frame for either precision. With an
 * overlay, a frame restores the saved bases, steps the active smoothers and then adds the offsets.
 * That order keeps smoothing on unmodulated values and stops offsets from piling up between
 * frames. Binary64 frames use the exact or the plain law, as the plan says.
 */
#include <algorithm>

#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

namespace dd = dsp::dd;

// Calls `visit(target index, slot, expression index)` in target order.
template <typename Visit>
void for_each_target(const ModulationPlan& plan, std::size_t limit, Visit visit) {
    std::size_t target = 0;
    for (const ScatteredTarget& t : plan.scattered) {
        // Stops before visiting target number limit, so the visitor sees only indices below it.
        if (target == limit) return;
        visit(target++, t.slot, t.expression);
    }
    for (const TargetRun& run : plan.runs) {
        for (std::size_t j = 0; j < run.length; ++j) {
            if (target == limit) return;
            visit(target++, run.first_slot + j, run.expressions[j]);
        }
    }
}

// NaN fails both comparisons and is returned unchanged.
double clamp_to(double value, TargetDomain domain) {
    const double lower = domain.minimum;
    const double upper = domain.maximum;
    if (value < lower) value = lower;
    if (value > upper) value = upper;
    return value;
}

void apply_exact(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                 std::span<const double> lanes) {
    // The caller picks this function from the plan, so the overlay built for that plan must hold
    // the same law.
    if (overlay.law != OffsetLawKind::Exact) fatal("compiled native mapping scratch");
    std::size_t evaluated = 0;
    if (overlay.exact_scratch) {
        // Expressions below this index are read from the table. The others, or all of them when
        // there is no table, are evaluated again for each target that uses them.
        evaluated = std::min(plan.expressions.size(), overlay.exact_scratch->size());
        for (std::size_t i = 0; i < evaluated; ++i) (*overlay.exact_scratch)[i] = OffsetLaw::evaluate_exact(plan.expressions[i], lanes);
    }
    std::vector<double>& bases = *overlay.bases64;
    const std::size_t count = std::min(overlay.domains.size(), bases.size());
    for_each_target(plan, count, [&](std::size_t target, std::uint64_t slot, std::uint64_t expression) {
        if (slot >= values.size()) fatal("modulation target within the effective values");
        double& value = values[slot];
        // Saved before the early return below, because a restore writes back targets with a zero
        // offset too.
        bases[target] = value;
        dsp::DoubleDouble e = expression < evaluated ? (*overlay.exact_scratch)[expression]
                                                     : OffsetLaw::evaluate_exact(plan.expressions[expression], lanes);
        // Renormalises the pair so that hi holds the rounded total. A pair such as 1 and -1
        // becomes 0 and 0, which the next test then recognises as no offset.
        if (e.lo != 0.0) e = dd::two_sum(e.hi, e.lo);
        if (e.hi == 0.0 && e.lo == 0.0) return;
        // Splits value plus offset into a rounded sum and its lost part. The lost part is combined
        // with the offset's own low part, so both corrections enter in one final addition before
        // the clamp.
        const dsp::DoubleDouble s = dd::two_sum(value, e.hi);
        const dsp::DoubleDouble error = dd::two_sum(s.lo, e.lo);
        const double folded = error.hi + error.lo;
        value = clamp_to(folded == 0.0 ? s.hi : s.hi + folded, overlay.domains[target]);
    });
}

void apply_plain(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                 std::span<const double> lanes) {
    if (overlay.law != OffsetLawKind::Plain) fatal("compiled legacy offset owner");
    if (overlay.scratch) {
        // The table is indexed by expression number, so it needs one entry for each expression.
        if (overlay.scratch->size() != plan.expressions.size()) fatal("compiled expression table");
        for (std::size_t i = 0; i < plan.expressions.size(); ++i) {
            (*overlay.scratch)[i] = OffsetLaw::evaluate_compensated(plan.expressions[i], lanes);
        }
    }
    std::vector<double>& bases = *overlay.bases64;
    for_each_target(plan, plan.target_count(), [&](std::size_t target, std::uint64_t slot, std::uint64_t expression) {
        if (slot >= values.size()) fatal("modulation target within the effective values");
        if (target >= bases.size()) fatal("modulation bases for every target");
        if (target >= overlay.domains.size()) fatal("modulation target domain");
        double& value = values[slot];
        bases[target] = value;
        const double e = overlay.scratch ? (*overlay.scratch)[expression]
                                         : OffsetLaw::evaluate_compensated(plan.expressions[expression], lanes);
        // A zero offset leaves the value unclamped. A NaN offset counts as non-zero and makes the
        // value NaN.
        if (e != 0.0) value = clamp_to(value + e, overlay.domains[target]);
    });
}

}  // namespace

void OffsetStorage::apply_binary64(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                                   std::span<const double> lanes) {
    // Both laws dereference the wide bases without testing them again.
    if (!overlay.bases64) fatal("compiled wide modulation bases");
    if (plan.exact_law != 0) apply_exact(overlay, values, plan, lanes);
    else apply_plain(overlay, values, plan, lanes);
    overlay.bases_saved = true;
}

// Returns false only when there is no overlay and no active smoother, the one case in which
// nothing is stepped or applied.
bool ControlRecurrence::prepare_moving_frame(NodeControls& controls, const ModulationPlan* plan, std::span<const double> lanes) {
    if (!controls.overlay) {
        if (!controls.any_active()) return false;
        if (controls.values64) controls.step_binary64();
        else controls.step_binary32();
        return true;
    }
    if (plan == nullptr) fatal("modulation plan of the overlay");
    EffectiveOverlay& overlay = *controls.overlay;
    if (!controls.values64) {
        // Without this step a base of 0.5 with an offset of 0.2 would read 0.7 in one frame and
        // 0.9 in the next.
        overlay.restore_binary32_bases(controls.values32, *plan);
        if (controls.any_active()) controls.step_binary32();
        // Runs even when no smoother is active, since the lanes can change from frame to frame. It
        // also saves the bases that the next frame restores.
        DenseTargets::apply_binary32_from_binary64(overlay, controls.values32, *plan, lanes);
        return true;
    }
    overlay.restore_binary64_bases(*controls.values64, *plan);
    if (controls.any_active()) controls.smoothers.step_binary64(*controls.values64, controls.active());
    OffsetStorage::apply_binary64(overlay, *controls.values64, *plan, lanes);
    // Comes last so that it works on the modulated values.
    controls.narrow_values();
    return true;
}

}  // namespace velmora::synth::modular
