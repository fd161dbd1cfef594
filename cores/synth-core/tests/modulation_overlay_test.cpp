/*
 * Checks how modulation offsets are laid over a node's control values. A plan names target slots
 * and the expressions that drive them, and build turns it, with the parameter specs and storage
 * counts, into an overlay that holds the target domains, the saved base values and a scratch of
 * evaluated expressions. Applying the overlay saves the bases, adds the offsets and limits the
 * results to the domains; the next frame restores the bases first. The vector kernels are held to
 * the scalar one bit for bit, and the death tests cover plans and overlays that do not fit
 * together.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "forced_tier.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// The arguments come in another order than the fields of OffsetTerm: the offset is last here
// because it is mostly zero.
OffsetTerm term(float amount, std::uint64_t source, float offset = 0.0f) {
    return {ParameterValue::binary32(amount), ParameterValue::binary32(offset), source};
}

// The domain of -1 to 1 is what the overlay limits a target to, so expected values in the tests
// below stay within it unless they set another.
std::vector<ParameterSpec> unit_specs(std::size_t n) {
    std::vector<ParameterSpec> specs(n);
    for (auto& s : specs) {
        s.minimum = -1.0f;
        s.maximum = 1.0f;
    }
    return specs;
}

// One run over slots first.. with expression j % shared (so the plan has a scratch).
ModulationPlan run_plan(std::uint64_t first, std::uint64_t length, std::size_t shared) {
    ModulationPlan plan;
    TargetRun run{{}, length, first};
    // With a length of 4 and 2 shared expressions the targets use 0, 1, 0, 1.
    for (std::uint64_t j = 0; j < length; ++j) run.expressions.push_back(j % shared);
    plan.runs.push_back(run);
    // Expression e reads source e with an amount of 0.5, so the lanes given to apply need at least
    // `shared` entries.
    for (std::size_t e = 0; e < shared; ++e) plan.expressions.push_back(OffsetExpression::single(term(0.5f, e)));
    return plan;
}

// Builds the counts that EffectiveOverlay::build compares with the plan; the death tests spoil
// them one at a time.
ModulationStorage storage_for(const ModulationPlan& plan, ModulationForm form = ModulationForm::Binary32Targets) {
    const std::size_t t = plan.target_count();
    ModulationStorage s;
    s.form = form;
    s.binary32_targets = t;
    s.binary64_targets = form == ModulationForm::Binary64Targets ? t : 0;
    // Expressions are counted only when targets share them: 9 targets on 3 expressions give 3,
    // while one target with its own expression gives 0.
    s.expressions = plan.expressions.size() < t ? plan.expressions.size() : 0;
    s.domains = t;
    s.exact_law = plan.exact_law;
    return s;
}

// Puts the tier back when the scope ends, also when a fatal assertion leaves the test early.
struct TierGuard {
    ~TierGuard() { base::reset_kernel_tier(); }
};

using Kernel = void (*)(EffectiveOverlay&, std::span<float>, const ModulationPlan&);

// Half of the draws are edge cases: a NaN, a bound of the domain, a subnormal or zero, and -0. The
// others reach from -4 to 4, well past the random domains of -2 to 2, so that limiting takes place
// on both sides.
float edge_value(std::mt19937_64& rng, TargetDomain d) {
    switch (rng() % 10) {
    case 0: return nan32;
    case 1: return d.minimum;
    case 2: return d.maximum;
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 1000);
    case 4: return -0.0f;
    default: return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
    }
}

// Both signs of NaN and of zero appear because results are compared bit for bit. 1e300 is finite
// as a double but beyond the range of a float.
double edge_expression(std::mt19937_64& rng) {
    switch (rng() % 12) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return -std::numeric_limits<double>::quiet_NaN();
    case 2: return 0.0;
    case 3: return -0.0;
    case 4: return std::numeric_limits<double>::denorm_min() * static_cast<double>(rng() % 1000);
    case 5: return std::numeric_limits<double>::infinity();
    case 6: return 1e300;
    default: return std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
    }
}

// Each vector run kernel against the scalar one; a tier the processor lacks skips with the
// reason.
using DenseTargetTier = velmora::synth::testing::ForcedTierTest;

TEST_P(DenseTargetTier, TheRunKernelGivesTheScalarBits) {
    const Kernel kernel = GetParam() == dsp::KernelTier::Avx512f ? &DenseTargets::apply_runs_avx512 : &DenseTargets::apply_runs_avx2;
    // The fixed seed gives the same plans on each run, so the plan number in a failure message is
    // enough to find the case again.
    std::mt19937_64 rng(74);
    for (int plan_index = 0; plan_index < 100000; ++plan_index) {
        ModulationPlan plan;
        EffectiveOverlay overlay;
        const std::size_t shared = 1 + rng() % 12;
        // The kernels are given no lanes and take the values of the expressions from the scratch,
        // so these entries only give the table its matching size.
        plan.expressions.assign(shared, OffsetExpression::single(term(1.0f, 0)));
        overlay.scratch.emplace(shared);
        for (double& e : *overlay.scratch) e = edge_expression(rng);
        // Runs start at slot 0, 1 or 2, have 0 to 20 targets and leave a gap of 0 or 1 slots
        // between them. That covers empty runs, unaligned starts, whole vectors and shorter tails.
        std::uint64_t slot = rng() % 3;
        const std::size_t runs = 1 + rng() % 3;
        for (std::size_t r = 0; r < runs; ++r) {
            TargetRun run{{}, rng() % 21, slot};
            for (std::uint64_t j = 0; j < run.length; ++j) run.expressions.push_back(rng() % shared);
            slot += run.length + rng() % 2;
            plan.runs.push_back(run);
        }
        // At least one slot lies beyond the last run, so a kernel that writes past its tail
        // changes a value that is compared.
        std::vector<float> values(slot + 1);
        for (std::size_t t = 0; t < plan.target_count(); ++t) {
            const float a = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
            // One time in eight the two bounds are equal, which leaves a domain of a single point.
            const float b = rng() % 8 == 0 ? a : std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
            overlay.domains.push_back({std::min(a, b), std::max(a, b)});
        }
        overlay.bases32.assign(plan.target_count(), 0.0f);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // There are no domains when each run is empty, hence the default. The modulo just
            // picks some domain to draw from; a slot need not get the one of its own target.
            values[i] = edge_value(rng, overlay.domains.empty() ? TargetDomain{-1.0f, 1.0f} : overlay.domains[i % overlay.domains.size()]);
        }

        std::vector<float> scalar = values;
        DenseTargets::apply_runs_scalar(overlay, scalar, plan);
        // Copied before the vector kernel runs, because both kernels save their bases in the same
        // overlay.
        const std::vector<float> scalar_bases = overlay.bases32;
        std::vector<float> vector = values;
        kernel(overlay, vector, plan);
        // Bit for bit; an empty plan has no data to compare (and memcmp takes no null pointer).
        ASSERT_TRUE(values.empty() || std::memcmp(scalar.data(), vector.data(), values.size() * sizeof(float)) == 0)
            << "plan " << plan_index;
        ASSERT_TRUE(scalar_bases.empty() ||
                    std::memcmp(scalar_bases.data(), overlay.bases32.data(), scalar_bases.size() * sizeof(float)) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, DenseTargetTier, velmora::synth::testing::forced_tiers, velmora::synth::testing::tier_name);

// The overlay's kernel follows the run length of its dense targets and the tier in force.
class OverlayTierChoice : public velmora::synth::testing::ForcedTierTest {};

TEST_P(OverlayTierChoice, FollowsRunLengthAndTier) {
    const auto tier_for = [](std::uint64_t length) {
        const ModulationPlan plan = run_plan(0, length, 2);
        return EffectiveOverlay::build(plan, unit_specs(16), 48000.0f, storage_for(plan))->kernel_tier;
    };
    struct Case {
        std::uint64_t length;
        dsp::KernelTier forced;
        std::uint8_t tier;
    };
    // The length can hold the tier down: under Avx512f a run of 3 gives 0, a run of 5 gives 1 and
    // a run of 8 gives 2. Under Avx2 a run of 8 gives 1, and under Portable it stays at 0.
    for (const Case c : {Case{3, dsp::KernelTier::Avx512f, 0}, Case{8, dsp::KernelTier::Avx512f, 2},
                         Case{8, dsp::KernelTier::Avx2, 1}, Case{5, dsp::KernelTier::Avx512f, 1},
                         Case{8, dsp::KernelTier::Portable, 0}}) {
        // Each instance of the test runs under one tier, so it checks only the rows meant for that
        // tier.
        if (c.forced != GetParam()) continue;
        EXPECT_EQ(tier_for(c.length), c.tier) << "run " << c.length << " on " << dsp::kernel_tier_name(c.forced);
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, OverlayTierChoice, velmora::synth::testing::every_tier, velmora::synth::testing::tier_name);

TEST(ModulationOverlay, BuildChoosesDomains) {
    TierGuard guard;
    std::vector<ParameterSpec> specs = unit_specs(2);
    specs[1].unit = ParameterUnit::Hz;
    specs[1].minimum = 20.0f;
    specs[1].maximum = 20000.0f;
    ModulationPlan plan;
    // Slot 1 is driven by expression 0; slot 0 is no target.
    plan.scattered = {{1, 0}};
    plan.expressions.push_back(OffsetExpression::single(term(1.0f, 0)));
    // A target in Hz is capped at 0.45 of the sample rate: 44100 gives 19845. At 48000 the cap
    // would be 21600, so the spec's own 20000 stays the lower bound.
    for (const auto& [rate, cap] : {std::pair{44100.0f, 19845.0f}, std::pair{48000.0f, 20000.0f},
                                    std::pair{std::numeric_limits<float>::quiet_NaN(), 20000.0f}}) {
        auto overlay = EffectiveOverlay::build(plan, specs, rate, storage_for(plan));
        EXPECT_EQ(overlay->domains[0].maximum, cap);
        std::vector<float> values{0.0f, 1000.0f};
        // An offset of 1e9 drives the value far past the domain, so it must land exactly on the
        // cap.
        const std::vector<float> lanes{1e9f};
        DenseTargets::apply_binary32(*overlay, values, plan, lanes);
        EXPECT_EQ(values[1], cap);
    }
    specs[1].maximum = 40000.0f;
    // With the spec raised to 40000 the rate decides again. An infinite rate gives 21600, which is
    // 0.45 of 48000, so a rate that is not finite counts as 48000.
    EXPECT_EQ(EffectiveOverlay::build(plan, specs, std::numeric_limits<float>::infinity(), storage_for(plan))->domains[0].maximum,
              21600.0f);
}

TEST(ModulationOverlay, FramesRestoreBeforeTheyApply) {
    for (ModulationForm form : {ModulationForm::Binary32Targets, ModulationForm::Binary64Targets}) {
        const std::vector<ParameterSpec> specs = unit_specs(12);
        // Slots 2 to 10 are targets and take expressions 0, 1, 2 in turn, so slots 2, 3 and 4 show
        // the three lanes one each.
        const ModulationPlan plan = run_plan(2, 9, 3);
        const std::vector<float> start(12, 0.25f);
        // The smoothers must have the same width as the targets they feed.
        const SmootherForm smoothing = form == ModulationForm::Binary64Targets ? SmootherForm::Binary64 : SmootherForm::Binary32;
        NodeControls c = NodeControls::build(NodeKind::mixer(), SmootherStorage::build_catalog(specs, 48000.0f, start, smoothing),
                                             form == ModulationForm::Binary64Targets);
        c.overlay = EffectiveOverlay::build(plan, specs, 48000.0f, storage_for(plan, form));
        const std::vector<double> lanes{0.5, 0.0, -0.0};
        ASSERT_TRUE(ControlRecurrence::prepare_frame(c, &plan, lanes));
        const std::vector<float> first = c.values32;
        EXPECT_EQ(first[2], 0.5f);   // 0.25 + 0.5 × 0.5
        EXPECT_EQ(first[3], 0.25f);  // an expression of +0 keeps the value
        EXPECT_EQ(first[4], 0.25f);  // and so does −0
        // The same lanes again must give the same values. Without restoring the bases first, slot
        // 2 would go from 0.5 to 0.75.
        ASSERT_TRUE(ControlRecurrence::prepare_frame(c, &plan, lanes));
        EXPECT_EQ(c.values32, first);
        // Starting a note puts the saved bases back and drops the mark, so the new note does not
        // begin from modulated values.
        c.reset_for_note();
        EXPECT_FALSE(c.overlay->bases_saved);
        EXPECT_EQ(c.values32[2], 0.25f);
    }
}

TEST(ModulationOverlay, OffsetLawsRoundAmountsByLaw) {
    // 1 + 2^-40 needs more fraction bits than a float has, so rounding the amount to binary32
    // gives exactly 1. Only the exact law keeps the small part.
    const double amount = 1.0 + 0x1p-40;
    const OffsetExpression e = OffsetExpression::single({ParameterValue::binary64(amount), ParameterValue::binary64(0.0), 0});
    const std::vector<double> lanes{1.0};
    EXPECT_EQ(OffsetLaw::evaluate(e, lanes), 1.0);
    EXPECT_EQ(OffsetLaw::evaluate_compensated(e, lanes), 1.0);
    EXPECT_EQ(OffsetLaw::evaluate_exact(e, lanes).hi, amount);
    const OffsetExpression empty = OffsetExpression::sum({});
    // The empty sum is -0 because adding -0 leaves any number as it is, while adding +0 would turn
    // -0 into +0.
    EXPECT_TRUE(std::signbit(OffsetLaw::evaluate(empty, lanes)));
    EXPECT_EQ(OffsetLaw::evaluate_compensated(empty, lanes), 0.0);
    // 1 + 1e-17 − 1: the compensated sum keeps the small term.
    const OffsetExpression sum = OffsetExpression::sum({term(1.0f, 0), {ParameterValue::binary32(1e-17f), ParameterValue::binary32(0.0f), 0},
                                                        term(-1.0f, 0)});
    // 1e-17 is below half a step of a double at 1, so the plain sum loses it at once and ends at
    // 0.
    EXPECT_EQ(OffsetLaw::evaluate(sum, lanes), 0.0);
    EXPECT_EQ(OffsetLaw::evaluate_compensated(sum, lanes), double{1e-17f});
}

TEST(ModulationOverlay, CheckpointCopiesEveryField) {
    const ModulationPlan plan = run_plan(0, 6, 2);
    auto live = EffectiveOverlay::build(plan, unit_specs(6), 48000.0f, storage_for(plan));
    auto twin = EffectiveOverlay::build(plan, unit_specs(6), 48000.0f, storage_for(plan));
    std::vector<float> values(6, 0.1f);
    // Applying fills the bases and the scratch and sets the mark, so the live overlay differs from
    // its twin before the copy. Slot 0 becomes 0.1 + 0.5 × 1 = 0.6, and slot 1 would reach 1.1 and
    // is limited to 1.
    DenseTargets::apply_binary32(*live, values, plan, std::vector<float>{1.0f, 2.0f});
    EffectiveOverlay::copy_checkpoint(*twin, *live);
    EXPECT_TRUE(twin->bases_saved);
    EXPECT_EQ(twin->bases32, live->bases32);
    // Six targets share two expressions, so both overlays have a scratch and may be dereferenced
    // here.
    EXPECT_EQ(*twin->scratch, *live->scratch);
}

class ModulationStopsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ModulationStopsDeathTest, BuildRefusesBrokenPlans) {
    ModulationPlan mixed = run_plan(0, 4, 2);
    mixed.scattered = {{5, 0}};
    EXPECT_DEATH((void)EffectiveOverlay::build(mixed, unit_specs(6), 48000.0f, storage_for(mixed)),
                 "modulation plan mixes scattered targets and runs");

    std::vector<ParameterSpec> inverted = unit_specs(4);
    // The minimum of 2 lies above the maximum of 1.
    inverted[2].minimum = 2.0f;
    const ModulationPlan plan = run_plan(0, 4, 2);
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, inverted, 48000.0f, storage_for(plan)), "modulation target domain");
    // A NaN bound makes any ordering comparison false, so a check that only looked for a minimum
    // above the maximum would let it through.
    inverted[2].minimum = nan32;
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, inverted, 48000.0f, storage_for(plan)), "modulation target domain");

    ModulationStorage none = storage_for(plan);
    none.form = ModulationForm::None;
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, none), "modulation storage topology");
    ModulationStorage count = storage_for(plan);
    count.binary32_targets = 3;
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, count), "modulation target count");
    ModulationStorage expressions = storage_for(plan);
    // Four targets share two expressions, so the storage has to announce 2.
    expressions.expressions = 0;
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, expressions), "modulation expression count");
    ModulationStorage domains = storage_for(plan);
    domains.domains = 5;
    EXPECT_DEATH((void)EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, domains), "planned modulation target");
}

TEST_F(ModulationStopsDeathTest, ApplyChecksLawAndBases) {
    ModulationPlan plan = run_plan(0, 4, 2);
    // A plan under the exact law must not go through the binary32 path, even though its overlay
    // was built to match.
    plan.exact_law = 1;
    auto exact = EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, storage_for(plan, ModulationForm::Binary64Targets));
    std::vector<float> values(4);
    EXPECT_DEATH(DenseTargets::apply_binary32(*exact, values, plan, std::vector<float>{0, 0}), "compiled legacy offset owner");
    plan.exact_law = 0;
    auto narrow = EffectiveOverlay::build(plan, unit_specs(4), 48000.0f, storage_for(plan));
    std::vector<double> wide(4);
    // The overlay was built for binary32 targets and so has no binary64 bases to save into.
    EXPECT_DEATH(OffsetStorage::apply_binary64(*narrow, wide, plan, std::vector<double>{0, 0}), "compiled wide modulation bases");
    // The run kernels work only on plans made of runs; a scattered plan has to be refused before
    // any value is touched.
    const ModulationPlan scattered{{{0, 0}}, {}, {OffsetExpression::single(term(1, 0))}, 0};
    EXPECT_DEATH(DenseTargets::apply_runs_scalar(*narrow, values, scattered), "cold-selected dense targets");
    // A plan whose expression table grew after its overlay was built.
    ModulationPlan grown = plan;
    // The plan now has three expressions, while the overlay's scratch was sized for two.
    grown.expressions.push_back(OffsetExpression::single(term(0.25f, 1)));
    EXPECT_DEATH(DenseTargets::apply_binary32(*narrow, values, grown, std::vector<float>{0, 0}),
                 "voice expression table must match its plan");
}

}  // namespace
}  // namespace velmora::synth::modular
