/*
 * Checks per-sample parameter smoothing in its Binary32, Binary64 and Compensated forms. The
 * helpers build a smoother storage at 48 kHz, move it into NodeControls and hide the value width
 * behind step() and value_of(). set_parameter stores a target and marks its slot active; a step
 * moves active slots, publishes their values and retires those that have settled. A fresh build
 * leaves every slot active, so tests that need a quiet catalog step once first. The compensated
 * form is also compared with exact MPFR arithmetic, and death tests pin the messages for misuse.
 */
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "velmora/synth/modular/controls/node_controls.hpp"

namespace velmora::synth::modular {
namespace {

std::vector<ParameterSpec> specs_with(std::size_t n, float smoothing_ms) {
    std::vector<ParameterSpec> specs(n);
    for (auto& s : specs) {
        s.minimum = -1e6f;
        s.maximum = 1e6f;
        s.smoothing_ms = smoothing_ms;
    }
    return specs;
}

// The last build argument asks for double values in the two wider forms, and step() and value_of()
// branch on their presence.
NodeControls controls_of(std::size_t n, float smoothing_ms, SmootherForm form, float start = 0.0f) {
    const std::vector<ParameterSpec> specs = specs_with(n, smoothing_ms);
    const std::vector<float> values(n, start);
    SmootherStorage storage = SmootherStorage::build_catalog(specs, 48000.0f, values, form);
    return NodeControls::build(NodeKind::mixer(), std::move(storage), form != SmootherForm::Binary32);
}

void step(NodeControls& c) {
    if (c.values64) c.step_binary64();
    else c.step_binary32();
}

double value_of(const NodeControls& c, std::size_t slot) {
    return c.values64 ? (*c.values64)[slot] : c.values32[slot];
}

struct FormCase {
    SmootherForm form;
    const char* name;
};

class SmoothingCases : public ::testing::TestWithParam<FormCase> {};

TEST_P(SmoothingCases, ZeroTimeReachesTheTarget) {
    NodeControls c = controls_of(3, 0.0f, GetParam().form, 1e30f);
    step(c);  // the build leaves every slot active
    ASSERT_FALSE(c.any_active());
    c.set_parameter(1, GetParam().form == SmootherForm::Binary32 ? ParameterValue::binary32(1e-30f)
                                                                 : ParameterValue::binary64(1e-30));
    step(c);
    // The float nearest 1e-30 is not the double 1e-30, so an exact comparison needs the widened
    // float here.
    const double target = GetParam().form == SmootherForm::Binary32 ? double{1e-30f} : 1e-30;
    if (GetParam().form == SmootherForm::Binary32) {
        // (target − current) × 1 + current loses the small target to rounding at first.
        int steps = 1;
        // From a huge current value the difference rounds to minus that value, so one step lands
        // on 0 and the next on the target. The wider forms get no such allowance.
        while (value_of(c, 1) != target && steps < 4) {
            step(c);
            ++steps;
        }
        EXPECT_LE(steps, 3);
    }
    EXPECT_EQ(value_of(c, 1), target);
}

// Slots 0 to 63 have their active bits in first, and later slots in groups of 64. Bit g of summary
// says that groups[g] is not empty, so slot 64 sets bit 0 of group 0 and bit 0 of summary.
TEST_P(SmoothingCases, ActiveBitsAddressEverySlot) {
    NodeControls c = controls_of(max_smoother_slots, 5.0f, GetParam().form);
    step(c);
    ASSERT_FALSE(c.any_active());
    c.set_parameter(64, ParameterValue::binary32(1.0f));
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.groups[0], 1u);
    EXPECT_EQ(c.summary, 1u);
    // 4159 - 64 = 4095 = 63 × 64 + 63, which is the top bit of group 63.
    c.set_parameter(4159, ParameterValue::binary32(2.0f));
    EXPECT_EQ(c.groups[63], std::uint64_t{1} << 63);
    EXPECT_EQ(c.summary, 1u | (std::uint64_t{1} << 63));
    step(c);
    EXPECT_GT(value_of(c, 64), 0.0);
    EXPECT_GT(value_of(c, 4159), 0.0);
    EXPECT_EQ(value_of(c, 100), 0.0);
    // The compensated pair keeps moving its low part long after the value reads 2.
    for (int i = 0; i < 1000000 && c.any_active(); ++i) step(c);
    EXPECT_FALSE(c.any_active());
    EXPECT_EQ(c.summary, 0u);
    // Settling is bit equality, so a one-pole may retire one rounding step short.
    EXPECT_NEAR(value_of(c, 4159), 2.0, 1e-4);
}

TEST_P(SmoothingCases, NoteResetWritesEverySlotOnceAndRetiresThem) {
    // 130 slots reach past first and group 0, so slot 129 sits in group 1.
    NodeControls c = controls_of(130, 10.0f, GetParam().form, 0.5f);
    c.set_parameter(3, ParameterValue::binary32(4.0f));
    c.set_parameter(129, ParameterValue::binary32(-4.0f));
    step(c);
    // Stale values the reset must overwrite.
    std::fill(c.values32.begin(), c.values32.end(), 9.0f);
    if (c.values64) std::fill(c.values64->begin(), c.values64->end(), 9.0);
    // The reset jumps straight to the targets: slot 3 reads 4 at once, although a single step of a
    // 10 ms glide had barely left 0.5.
    c.reset_for_note();
    EXPECT_EQ(value_of(c, 3), 4.0);
    EXPECT_EQ(c.values32[129], -4.0f);
    // The second fill shows that the reset leaves the slots active: the next step must write all
    // of them again before retiring them.
    std::fill(c.values32.begin(), c.values32.end(), 7.0f);
    if (c.values64) std::fill(c.values64->begin(), c.values64->end(), 7.0);
    step(c);
    EXPECT_FALSE(c.any_active());
    for (std::size_t i = 0; i < 130; ++i) {
        const float want = i == 3 ? 4.0f : i == 129 ? -4.0f : 0.5f;
        ASSERT_EQ(c.values32[i], want) << "slot " << i;
    }
}

TEST_P(SmoothingCases, NonFiniteTargetKeepsTheOldOneAndRetires) {
    NodeControls c = controls_of(2, 5.0f, GetParam().form, 0.25f);
    step(c);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const SmootherValues after = c.set_parameter(0, ParameterValue::binary32(bad));
        EXPECT_EQ(after.target, 0.25);
        EXPECT_EQ(after.current, 0.25);
        // The rejected target still marks slot 0 active; the next step finds nothing to move and
        // clears the bit.
        EXPECT_EQ(c.first, 1u);
        step(c);
        EXPECT_EQ(c.first, 0u);
        EXPECT_EQ(c.smoothers.target_f32(0), 0.25f);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SmoothingCases,
                         ::testing::Values(FormCase{SmootherForm::Binary32, "Binary32"},
                                           FormCase{SmootherForm::Binary64, "Binary64"},
                                           FormCase{SmootherForm::Compensated, "Compensated"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SmootherCatalog, RowsFollowTheLawOfTheirForm) {
    const std::vector<ParameterSpec> specs = specs_with(2, 5.0f);
    // 1e300 is finite as a double but far above the float limit of about 3.4e38, which is what the
    // compensated form checks.
    const std::vector<double> values{std::numeric_limits<double>::quiet_NaN(), 1e300};
    const SmootherStorage b64 = SmootherStorage::build_catalog(specs, 48000.0f, values, SmootherForm::Binary64);
    const auto& r64 = std::get<std::vector<SmootherRow64>>(b64.rows());
    EXPECT_EQ(r64[0].current, 0.0);
    // 5 ms at 48 kHz is 240 samples, giving about 0.00416 per step. The comparison is exact, so
    // even an equivalent formula with other rounding would fail.
    EXPECT_EQ(r64[0].coefficient, -std::expm1(-1.0 / 240.0));
    const SmootherStorage comp = SmootherStorage::build_catalog(specs, 48000.0f, values, SmootherForm::Compensated);
    const auto& rc = std::get<std::vector<SmootherRowCompensated>>(comp.rows());
    EXPECT_EQ(rc[1].high, 0.0);  // beyond the binary32 range: zeroed
    EXPECT_EQ(rc[1].target, 0.0);
    const SmootherStorage b32 = SmootherStorage::build_catalog(specs, 48000.0f, std::vector<float>{1, 2}, SmootherForm::Binary32);
    EXPECT_EQ(std::get<std::vector<SmootherRow32>>(b32.rows())[0].coefficient, 1.0f - std::exp(-1.0f / 240.0f));
}

// The exact value of (high + low) × 2^-512, rounded to nearest-even by MPFR.
double exact_scaled(double high, double low) {
    mpfr_t x;
    // Doubles reach from 2^1023 down to 2^-1074, under 2100 bits, so the sum is held exactly and
    // rounding happens once, at the end.
    mpfr_init2(x, 2200);
    mpfr_set_d(x, high, MPFR_RNDN);
    mpfr_add_d(x, x, low, MPFR_RNDN);
    mpfr_mul_2si(x, x, -512, MPFR_RNDN);
    // Round at the precision a double really has here, then let the exponent decide subnormals.
    const mpfr_exp_t emin = mpfr_get_emin();
    const mpfr_exp_t emax = mpfr_get_emax();
    // MPFR significands lie in [0.5, 1), so the smallest subnormal, 2^-1074, has exponent -1073.
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t y;
    mpfr_init2(y, 53);
    const int t = mpfr_set(y, x, MPFR_RNDN);
    // The ternary value t tells which way the first rounding went, which prevents a double
    // rounding error in the subnormal range.
    mpfr_subnormalize(y, mpfr_check_range(y, t, MPFR_RNDN), MPFR_RNDN);
    const double r = mpfr_get_d(y, MPFR_RNDN);
    // The exponent range is MPFR state that outlives this function, so later calls would inherit
    // the narrow one.
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    mpfr_clears(x, y, static_cast<mpfr_ptr>(nullptr));
    return r;
}

TEST(CompensatedSmoother, GlideTowardZeroIsCorrectlyRoundedThroughSubnormals) {
    const std::vector<ParameterSpec> specs = specs_with(1, 5.0f);
    SmootherStorage storage = SmootherStorage::build_catalog(specs, 48000.0f, std::vector<double>{1e-300}, SmootherForm::Compensated);
    NodeControls c = NodeControls::build(NodeKind::mixer(), std::move(storage), true);
    c.set_parameter(0, ParameterValue::binary64(0.0));
    const auto& rows = std::get<std::vector<SmootherRowCompensated>>(c.smoothers.rows());
    int subnormal_steps = 0;
    for (int i = 0; i < 200000 && c.any_active(); ++i) {
        c.step_binary64();
        const double got = (*c.values64)[0];
        const double want = exact_scaled(rows[0].high, rows[0].low);
        // Comparing bits also catches a zero of the wrong sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << "step " << i;
        if (got != 0.0 && std::fabs(got) < std::numeric_limits<double>::min()) ++subnormal_steps;
    }
    // Without this count the test could pass without ever meeting a subnormal value.
    EXPECT_GT(subnormal_steps, 100);
    EXPECT_EQ((*c.values64)[0], 0.0);
}

// The function scales by 2^-512, so 2.5 × 2^-562 becomes 2.5 × 2^-1074, a tie that goes down to 2,
// while 3.5 goes up to 4.
TEST(CompensatedSmoother, ScaledBackRoundsTiesToEven) {
    // 2.5 and 3.5 units of the smallest subnormal.
    EXPECT_EQ(scaled_back(2.5 * 0x1p-562, 0.0), 2 * 0x1p-1074);
    EXPECT_EQ(scaled_back(3.5 * 0x1p-562, 0.0), 4 * 0x1p-1074);
    // A tiny low part of the same sign breaks the tie away from zero, giving 3 instead of 2.
    EXPECT_EQ(scaled_back(2.5 * 0x1p-562, 0x1p-700), 3 * 0x1p-1074);
    EXPECT_EQ(scaled_back(-2.5 * 0x1p-562, -0x1p-700), -3 * 0x1p-1074);
    // 2^-600 scales to 2^-1112, too small for a subnormal; it becomes zero but keeps its sign.
    EXPECT_TRUE(std::signbit(scaled_back(-0x1p-600, 0.0)));
}

TEST(SmootherCheckpoint, CopiesEveryRowOfTheSameForm) {
    NodeControls live = controls_of(70, 5.0f, SmootherForm::Compensated);
    live.set_parameter(65, ParameterValue::binary64(3.0));
    live.step_binary64();
    NodeControls twin = controls_of(70, 5.0f, SmootherForm::Compensated);
    // The destination comes first and the source second.
    SmootherStorage::copy_checkpoint(twin.smoothers, live.smoothers);
    const auto& a = std::get<std::vector<SmootherRowCompensated>>(live.smoothers.rows());
    const auto& b = std::get<std::vector<SmootherRowCompensated>>(twin.smoothers.rows());
    EXPECT_EQ(a[65].high, b[65].high);
    EXPECT_EQ(b[65].target, 3.0);
}

class SmootherStopsDeathTest : public ::testing::Test {
protected:
    // This style runs the test again in a fresh process instead of continuing from a plain fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SmootherStopsDeathTest, CheckpointFormsMustAgree) {
    NodeControls b32 = controls_of(2, 5.0f, SmootherForm::Binary32);
    NodeControls b64 = controls_of(2, 5.0f, SmootherForm::Binary64);
    NodeControls comp = controls_of(2, 5.0f, SmootherForm::Compensated);
    EXPECT_DEATH(SmootherStorage::copy_checkpoint(b64.smoothers, b32.smoothers), "^checkpoint construction precision\n$");
    EXPECT_DEATH(SmootherStorage::copy_checkpoint(comp.smoothers, b64.smoothers), "^checkpoint construction precision\n$");
    // A compensated source going into a Binary64 destination stops with a different message from
    // the two pairs above.
    EXPECT_DEATH(SmootherStorage::copy_checkpoint(b64.smoothers, comp.smoothers), "^checkpoint target precision\n$");
}

TEST_F(SmootherStopsDeathTest, StructuralMisuseStops) {
    const std::vector<ParameterSpec> specs = specs_with(2, 5.0f);
    EXPECT_DEATH((void)SmootherStorage::build_catalog(specs, 48000.0f, std::vector<float>{1}, SmootherForm::Binary32),
                 "complete smoother catalog");
    NodeControls b32 = controls_of(2, 5.0f, SmootherForm::Binary32);
    // Only this direction is refused: the wider forms accept binary32 targets, as the tests above
    // rely on.
    EXPECT_DEATH((void)b32.set_parameter(0, ParameterValue::binary64(1.0)), "binary32 smoother target precision");
    EXPECT_DEATH((void)b32.set_parameter(2, ParameterValue::binary32(1.0f)), "smoother slot within the catalog");
}

}  // namespace
}  // namespace velmora::synth::modular
