/*
 * Tests the tables and filters that turn 32 interpolated phases into one output sample. Control
 * windows are interpolated into blocks of 32 values, the first row is looked up as sine phases,
 * and four half-band stages with a final filter bring the result down to one sample. The first
 * tests check the design numbers, the settling on a constant and the naming of failures. The
 * parameterised tests then run each kernel tier beside the portable code and demand equal bits.
 * Decimator states carry history from call to call, so both sides must see the same sequence of
 * blocks.
 */
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds new tables at each call instead of sharing a static set, so the tier tests build theirs
// after their fixture has been set up.
SourceKernelTables tables() {
    SourceKernelTables t;
    SourceKernel::tables_init(t);
    return t;
}

TEST(SourceKernelTables, LagrangeNodesAndTapDesign) {
    const SourceKernelTables t = tables();
    // Column 31 stands for position 32/32, which falls exactly on node 10, so that node has weight
    // 1 and the others have 0.
    for (std::size_t n = 0; n < 20; ++n) EXPECT_EQ(t.lagrange[n][31], n == 10 ? 1.0 : 0.0) << n;
    // Weights that sum to 1 at each position reproduce a constant signal.
    for (std::size_t p = 0; p < 32; ++p) {
        double sum = 0.0;
        for (std::size_t n = 0; n < 20; ++n) sum += t.lagrange[n][p];
        EXPECT_NEAR(sum, 1.0, 1e-9) << p;
    }
    // Entry 64 is the centre tap and the 64 before it count twice, as the filter is symmetric. Its
    // gain for a constant is then 1. The half-band taps are one side only: twice 0.25 beside a
    // centre tap of one half also makes 1.
    double half = 0.0, final_gain = t.filters.final_taps[64];
    for (double h : t.filters.halfband) half += h;
    for (std::size_t k = 0; k < 64; ++k) final_gain += 2.0 * t.filters.final_taps[k];
    EXPECT_NEAR(half, 0.25, 1e-16);
    EXPECT_NEAR(final_gain, 1.0, 1e-15);
    EXPECT_NEAR(kaiser_window(0.0), 1.0, 1e-16);
    EXPECT_NEAR(kaiser_i0(10.0), 2815.716628466254, 1e-9);  // I0(10)
    EXPECT_EQ(t.sine.cells[256][0], 1.0);
}

TEST(SourceKernelTables, MomentsBlockShortcuts) {
    const SourceKernelTables t = tables();
    pr::ControlWindow w{};
    for (std::size_t j = 0; j < 20; ++j) {
        // The window holds three values per node: here a ramp, a constant and a curve, so that
        // each row of the result can take a different path.
        w[3 * j] = 0.1 * static_cast<double>(j);
        w[3 * j + 1] = 0.3;
        w[3 * j + 2] = std::sin(static_cast<double>(j));
    }
    MomentsBlock out{};
    SourceKernel::moments_block(t, w, true, 0.25, out);
    for (std::size_t p = 0; p < 32; ++p) {
        // With the flag set, the first row is a direct ramp from node 9's value, w[27], and
        // reaches the full step of 0.25 at the last position. Exact equality holds because nothing
        // is interpolated.
        EXPECT_EQ(out[0][p], w[27] + 0.25 * (static_cast<double>(p + 1) / 32.0));
        // The weights sum to 1 only up to rounding, so an exact 0.3 means that a constant row is
        // passed on without being multiplied by them.
        EXPECT_EQ(out[1][p], 0.3);
    }
    EXPECT_NEAR(out[2][31], w[32], 1e-15);  // position 32 is node 10
    SourceKernel::moments_block(t, w, false, 0.25, out);
    // Position 15 stands for 16/32, halfway between the values 0.9 and 1.0 of nodes 9 and 10,
    // which gives 0.95.
    EXPECT_NEAR(out[0][15], 0.9 + 0.05, 1e-12);  // a straight line interpolates exactly
}

TEST(SourceKernelTables, StagesSettleToOneOnDc) {
    const SourceKernelTables t = tables();
    DecimatorState s;
    std::array<double, 32> ones{};
    ones.fill(1.0);
    double y = 0.0;
    // The state starts at zero, so the early outputs are a transient. 200 calls let it pass
    // through all the filters.
    for (int n = 0; n < 200; ++n) y = Decimator::decimate_checked(s, t, ones).value();
    EXPECT_NEAR(y, 1.0, 1e-13);
    pr::FinalWindow w{};
    w.fill(1.0);
    EXPECT_NEAR(Decimator::final_return(t.filters.kernel, t.filters.final_taps, w), 1.0, 1e-15);
    // Each stage alone, past its 31-sample delay.
    std::array<HalfbandStageState, 4> h{};
    std::array<double, 16> out{};
    for (int n = 0; n < 40; ++n) {
        Decimator::halfband1(h[0], t.filters, ones, out);
        // Comparing a value with itself skips the warm-up. Each stage needs 64 inputs to get past
        // it, and as the block halves from stage to stage, the number of skipped calls doubles: 2,
        // 4, 8 and 16.
        for (double v : out) ASSERT_NEAR(v, n < 2 ? v : 1.0, 1e-15) << "halfband1 " << n;
        Decimator::halfband2(h[1], t.filters, std::span<const double, 16>(ones.data(), 16), std::span<double, 8>(out.data(), 8));
        for (std::size_t j = 0; j < 8; ++j) ASSERT_NEAR(out[j], n < 4 ? out[j] : 1.0, 1e-15) << "halfband2 " << n;
        Decimator::halfband3(h[2], t.filters, std::span<const double, 8>(ones.data(), 8), std::span<double, 4>(out.data(), 4));
        for (std::size_t j = 0; j < 4; ++j) ASSERT_NEAR(out[j], n < 8 ? out[j] : 1.0, 1e-15) << "halfband3 " << n;
        Decimator::halfband4(h[3], t.filters, std::span<const double, 4>(ones.data(), 4), std::span<double, 2>(out.data(), 2));
        for (std::size_t j = 0; j < 2; ++j) ASSERT_NEAR(out[j], n < 16 ? out[j] : 1.0, 1e-15) << "halfband4 " << n;
    }
}

TEST(SourceKernelTables, CheckedDecimationNamesStageAndLane) {
    const SourceKernelTables t = tables();
    DecimatorState s;
    std::array<double, 32> in{};
    for (std::size_t i = 0; i < 32; ++i) in[i] = std::sin(0.3 * static_cast<double>(i));
    // A good block first puts real history into the state, so the later comparison would notice a
    // failed call that had changed it.
    ASSERT_TRUE(Decimator::decimate_checked(s, t, in).has_value());
    const DecimatorState before = s;
    auto bad = in;
    // With two bad lanes, the report must name the lower one, 7. The input is checked before any
    // stage runs, and the state therefore stays as it was.
    bad[7] = nan;
    bad[9] = nan;
    EXPECT_EQ(Decimator::decimate_checked(s, t, bad).error(), (PhaseReturnFailure{DecimatorStage::Input, 7}));
    EXPECT_TRUE(s == before);
    // Huge values overflow inside the first stage once both sides of its window hold them.
    std::array<double, 32> huge{};
    huge.fill(1e308);
    // The first huge block still passes because one side of each pair comes from the small earlier
    // samples. In the second, 1e308 is added to 1e308, which exceeds the largest double.
    ASSERT_TRUE(Decimator::decimate_checked(s, t, huge).has_value());
    EXPECT_EQ(Decimator::decimate_checked(s, t, huge).error().stage, DecimatorStage::Halfband1);
}

// Even inputs of half the largest double and odd inputs of the largest keep every pair sum of the
// first stage finite, yet its outputs settle near three quarters of the largest, whose pair sums
// overflow in the second stage.
TEST(SourceKernelTables, InfinityBornInTheSecondStageIsNamed) {
    const SourceKernelTables t = tables();
    std::array<double, 32> in{};
    for (std::size_t i = 0; i < 32; ++i) in[i] = i % 2 == 0 ? DBL_MAX / 2.0 : DBL_MAX;
    DecimatorState s;
    for (int call = 0; call < 16; ++call) {
        // The state has to be saved before each call, since it is not known in advance which call
        // will fail.
        const DecimatorState before = s;
        const auto y = Decimator::decimate_checked(s, t, in);
        // Until the history is filled the block succeeds, and the loop goes on to the next call.
        if (y) continue;
        // Replay the first two stages from the state before the call.
        HalfbandStageState h1 = before.stages[0], h2 = before.stages[1];
        std::array<double, 16> o1{};
        std::array<double, 8> o2{};
        Decimator::halfband1(h1, t.filters, in, o1);
        Decimator::halfband2(h2, t.filters, o1, o2);
        // Finite outputs of the first stage prove that the infinity arises in the second one.
        for (double v : o1) ASSERT_TRUE(std::isfinite(v));
        // The position of the first non-finite output is the lane that the error must name. It is
        // below 8 if there is such an output at all.
        const auto first = static_cast<std::uint64_t>(std::find_if(o2.begin(), o2.end(), [](double v) { return !std::isfinite(v); }) - o2.begin());
        ASSERT_LT(first, 8u);
        EXPECT_EQ(y.error(), (PhaseReturnFailure{DecimatorStage::Halfband2, static_cast<std::uint8_t>(first)})) << "call " << call;
        EXPECT_TRUE(s.stages[1] == h2);  // the stage's rings are written before its outputs are checked
        // The later stages must not have run and the index must not have advanced, so both still
        // equal the saved state.
        EXPECT_TRUE(s.stages[2] == before.stages[2]);
        EXPECT_TRUE(s.index == before.index);
        return;
    }
    // Without this the test would pass unnoticed if no call ever failed.
    FAIL() << "no failure within 16 calls";
}

using SourceTablesTier = velmora::synth::testing::ForcedTierTest;

// Each stage and the final filter alone on random inputs.
TEST_P(SourceTablesTier, StagesGiveThePortableBits) {
    const SourceKernelTables vector_tables = tables();
    // The copy keeps the same taps and changes only the kernel selector, where 0 means the
    // portable code. A difference can then come only from the arithmetic of the kernel.
    pr::DecimatorCoefficients portable = vector_tables.filters;
    portable.kernel = 0;
    // The fixed seed gives every tier and every run the same inputs.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::array<HalfbandStageState, 4> a{}, b{};
    std::array<double, 32> in{};
    std::array<double, 16> oa{}, ob{};
    pr::FinalWindow w{};
    // This is 3125 blocks of 32 samples, 100000 in all.
    for (int n = 0; n < 100000 / 32; ++n) {
        for (double& v : in) v = u(rng);
        Decimator::halfband1(a[0], vector_tables.filters, in, oa);
        Decimator::halfband1(b[0], portable, in, ob);
        Decimator::halfband2(a[1], vector_tables.filters, std::span<const double, 16>(in.data(), 16), std::span<double, 8>(oa.data(), 8));
        Decimator::halfband2(b[1], portable, std::span<const double, 16>(in.data(), 16), std::span<double, 8>(ob.data(), 8));
        // The third stage writes behind the second's eight outputs and the fourth behind the
        // third's four, so that one comparison of the arrays covers these results together.
        Decimator::halfband3(a[2], vector_tables.filters, std::span<const double, 8>(in.data() + 16, 8), std::span<double, 4>(oa.data() + 8, 4));
        Decimator::halfband3(b[2], portable, std::span<const double, 8>(in.data() + 16, 8), std::span<double, 4>(ob.data() + 8, 4));
        Decimator::halfband4(a[3], vector_tables.filters, std::span<const double, 4>(in.data() + 24, 4), std::span<double, 2>(oa.data() + 12, 2));
        Decimator::halfband4(b[3], portable, std::span<const double, 4>(in.data() + 24, 4), std::span<double, 2>(ob.data() + 12, 2));
        ASSERT_EQ(std::memcmp(&oa, &ob, sizeof oa), 0) << n;
        for (double& v : w) v = u(rng);
        const double fa = Decimator::final_return(vector_tables.filters.kernel, vector_tables.filters.final_taps, w);
        // The kernel is passed directly to this filter, so the portable side gives 0 here instead
        // of relying on its coefficients.
        const double fb = Decimator::final_return(0, portable.final_taps, w);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fa), std::bit_cast<std::uint64_t>(fb)) << n;
    }
    // Equal states show that the stored histories agree too, and not just the outputs.
    EXPECT_TRUE(a == b);
}

// Every tier's tables give the portable tables' bits through the whole chain.
TEST_P(SourceTablesTier, ChainGivesThePortableBits) {
    const SourceKernelTables vector_tables = tables();
    SourceKernelTables portable = vector_tables;
    // Interpolation, filters and sine lookup each have their own selector. All three must be 0, or
    // the portable side would still run part of the vector code.
    portable.interpolation_kernel = 0;
    portable.filters.kernel = 0;
    portable.sine.kernel = 0;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DecimatorState a, b;
    pr::ControlWindow w{};
    for (int n = 0; n < 100000 / 32; ++n) {
        for (double& v : w) v = u(rng);
        MomentsBlock ma{}, mb{};
        // The flag alternates from block to block, so both the direct ramp and the interpolated
        // first row are compared.
        SourceKernel::moments_block(vector_tables, w, n % 2 == 0, 0.01, ma);
        SourceKernel::moments_block(portable, w, n % 2 == 0, 0.01, mb);
        // Checking after each step shows which one first departs from the portable bits. An error
        // in the interpolation would otherwise appear only at the end of the chain.
        ASSERT_EQ(std::memcmp(&ma, &mb, sizeof ma), 0) << n;
        pr::Phases32 sa{}, sb{};
        pr::phase_table::lookup32(vector_tables.sine, ma[0], sa);
        pr::phase_table::lookup32(portable.sine, mb[0], sb);
        ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0) << n;
        // The two states live across all blocks, so a difference in stored history would also
        // reach later outputs.
        const auto ya = Decimator::decimate_checked(a, vector_tables, sa);
        const auto yb = Decimator::decimate_checked(b, portable, sb);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(ya.value()), std::bit_cast<std::uint64_t>(yb.value())) << n;
    }
    EXPECT_TRUE(a == b);
}

// Runs both parameterised tests once for each entry of the tier list and names each run after its
// tier.
INSTANTIATE_TEST_SUITE_P(EachTier, SourceTablesTier, velmora::synth::testing::forced_tiers, velmora::synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::modular
