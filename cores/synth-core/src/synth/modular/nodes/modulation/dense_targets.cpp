/*
 * Adds modulation offsets to binary32 parameter values, saving the unmodulated value of each
 * target first so that the overlay can put it back later. Offsets come from a scratch table filled
 * once per call, or are evaluated target by target when the overlay has none. With both runs and a
 * scratch table, the tier stored by select_kernel picks the scalar, AVX2 or AVX-512 loop, and the
 * scalar rule they follow is apply_one.
 */
#include <algorithm>
#include <limits>

#include "synth/modular/nodes/modulation/dense_target_rules.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Saves each target's base and applies `expression_of(target index, expression index)`.
template <typename ExpressionOf>
void apply_each(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan, ExpressionOf expression_of) {
    // A plan with runs never reaches the scattered loop. The target index counts on across runs,
    // so after a run of 3 a run of 2 uses bases and domains 3 and 4, whatever its first slot.
    if (!plan.runs.empty()) {
        std::size_t target = 0;
        for (const TargetRun& run : plan.runs) {
            // Must come before the inner loop, which overwrites the values being saved.
            detail::save_run(overlay, values, run, target);
            for (std::size_t j = 0; j < run.length; ++j) {
                float& value = values[run.first_slot + j];
                value = DenseTargets::apply_one(value, expression_of(run.expressions[j]), overlay.domains[target + j]);
            }
            target += run.length;
        }
        return;
    }
    for (std::size_t i = 0; i < plan.scattered.size(); ++i) {
        const ScatteredTarget& t = plan.scattered[i];
        if (t.slot >= values.size()) fatal("modulation target within the effective values");
        if (i >= overlay.bases32.size()) fatal("modulation bases for every target");
        if (i >= overlay.domains.size()) fatal("modulation target domain");
        overlay.bases32[i] = values[t.slot];
        values[t.slot] = DenseTargets::apply_one(values[t.slot], expression_of(t.expression), overlay.domains[i]);
    }
}

template <typename Lane>
void apply32(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan, std::span<const Lane> lanes,
             const char* scratch_text) {
    if (overlay.law != OffsetLawKind::Plain) fatal("compiled legacy offset owner");
    if (overlay.scratch) {
        std::vector<double>& scratch = *overlay.scratch;
        if (scratch.size() != plan.expressions.size()) fatal(scratch_text);
        // An expression shared by several targets is evaluated once here and then looked up by
        // index.
        for (std::size_t i = 0; i < scratch.size(); ++i) scratch[i] = OffsetLaw::evaluate(plan.expressions[i], lanes);
        if (plan.runs.empty()) {
            DenseTargets::apply_general(overlay, values, plan);
        } else if (overlay.kernel_tier == 2) {
            DenseTargets::apply_runs_avx512(overlay, values, plan);
        } else if (overlay.kernel_tier == 1) {
            DenseTargets::apply_runs_avx2(overlay, values, plan);
        } else {
            DenseTargets::apply_runs_scalar(overlay, values, plan);
        }
    } else {
        apply_each(overlay, values, plan,
                   [&](std::uint64_t expression) { return OffsetLaw::evaluate(plan.expressions[expression], lanes); });
    }
    // Raised only after the bases are written, since this flag lets a restore copy them back.
    overlay.bases_saved = true;
}

}  // namespace

float DenseTargets::apply_one(float value, double expression, TargetDomain domain) {
    // A zero offset of either sign returns the value as it is, even if it lies outside the domain.
    if (expression == 0.0) return value;
    double sum = static_cast<double>(value) + expression;
    // NaN fails both comparisons below, so it is settled here with one fixed NaN. Otherwise the
    // sum is clamped: 0.75 plus 0.5 in a domain of 0 to 1 gives 1.25, then 1.
    if (sum != sum) return std::numeric_limits<float>::quiet_NaN();
    const double lower = domain.minimum;
    const double upper = domain.maximum;
    if (sum < lower) sum = lower;
    if (sum > upper) sum = upper;
    return static_cast<float>(sum);
}

std::uint8_t DenseTargets::select_kernel(const ModulationPlan& plan) {
    std::uint64_t longest = 0;
    for (const TargetRun& run : plan.runs) longest = std::max(longest, run.length);
    const dsp::KernelTier tier = dsp::active_kernel_tier();
    // Tier 2 needs a run that fills a group of eight, tier 1 a group of four. A longest run of 6
    // on an AVX-512 processor therefore gets tier 1, and a plan without runs gets 0.
    if (longest >= 8 && tier == dsp::KernelTier::Avx512f) return 2;
    if (longest >= 4 && tier != dsp::KernelTier::Portable) return 1;
    return 0;
}

void DenseTargets::apply_binary32(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan,
                                  std::span<const float> lanes) {
    apply32(overlay, values, plan, lanes, "voice expression table must match its plan");
}

void DenseTargets::apply_binary32_from_binary64(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan,
                                                std::span<const double> lanes) {
    apply32(overlay, values, plan, lanes, "compiled expression table");
}

void DenseTargets::apply_runs_scalar(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan) {
    if (plan.runs.empty()) fatal("cold-selected dense targets");
    apply_general(overlay, values, plan);
}

void DenseTargets::apply_general(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan) {
    detail::require_scratch(overlay);
    const std::vector<double>& scratch = *overlay.scratch;
    apply_each(overlay, values, plan, [&](std::uint64_t expression) {
        if (expression >= scratch.size()) fatal("modulation expression index");
        return scratch[expression];
    });
}

}  // namespace velmora::synth::modular
