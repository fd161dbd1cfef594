#include <bit>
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

SourceKernelTables tables() {
    SourceKernelTables t;
    SourceKernel::tables_init(t);
    return t;
}

TEST(SourceKernelTables, LagrangeNodesAndTapDesign) {
    const SourceKernelTables t = tables();
    for (std::size_t n = 0; n < 20; ++n) EXPECT_EQ(t.lagrange[n][31], n == 10 ? 1.0 : 0.0) << n;
    for (std::size_t p = 0; p < 32; ++p) {
        double sum = 0.0;
        for (std::size_t n = 0; n < 20; ++n) sum += t.lagrange[n][p];
        EXPECT_NEAR(sum, 1.0, 1e-9) << p;
    }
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
        w[3 * j] = 0.1 * static_cast<double>(j);
        w[3 * j + 1] = 0.3;
        w[3 * j + 2] = std::sin(static_cast<double>(j));
    }
    MomentsBlock out{};
    SourceKernel::moments_block(t, w, true, 0.25, out);
    for (std::size_t p = 0; p < 32; ++p) {
        EXPECT_EQ(out[0][p], w[27] + 0.25 * (static_cast<double>(p + 1) / 32.0));
        EXPECT_EQ(out[1][p], 0.3);
    }
    EXPECT_NEAR(out[2][31], w[32], 1e-15);  // position 32 is node 10
    SourceKernel::moments_block(t, w, false, 0.25, out);
    EXPECT_NEAR(out[0][15], 0.9 + 0.05, 1e-12);  // a straight line interpolates exactly
}

TEST(SourceKernelTables, StagesSettleToOneOnDc) {
    const SourceKernelTables t = tables();
    DecimatorState s;
    std::array<double, 32> ones{};
    ones.fill(1.0);
    double y = 0.0;
    for (int n = 0; n < 200; ++n) y = Decimator::decimate_checked(s, t, ones).value();
    EXPECT_NEAR(y, 1.0, 1e-13);
    pr::FinalWindow w{};
    w.fill(1.0);
    EXPECT_NEAR(Decimator::final_return(t.filters.kernel, t.filters.final_taps, w), 1.0, 1e-15);
    HalfbandStageState h;
    std::array<double, 2> out{};
    for (int n = 0; n < 40; ++n) Decimator::halfband4(h, t.filters, std::span<const double, 4>(ones.data(), 4), out);
    EXPECT_NEAR(out[0], 1.0, 1e-15);
    EXPECT_NEAR(out[1], 1.0, 1e-15);
}

TEST(SourceKernelTables, CheckedDecimationNamesStageAndLane) {
    const SourceKernelTables t = tables();
    DecimatorState s;
    std::array<double, 32> in{};
    for (std::size_t i = 0; i < 32; ++i) in[i] = std::sin(0.3 * static_cast<double>(i));
    ASSERT_TRUE(Decimator::decimate_checked(s, t, in).has_value());
    const DecimatorState before = s;
    auto bad = in;
    bad[7] = nan;
    bad[9] = nan;
    EXPECT_EQ(Decimator::decimate_checked(s, t, bad).error(), (PhaseReturnFailure{7, DecimatorStage::Input}));
    EXPECT_TRUE(s == before);
    // Huge values overflow inside the first stage once both sides of its window hold them.
    std::array<double, 32> huge{};
    huge.fill(1e308);
    ASSERT_TRUE(Decimator::decimate_checked(s, t, huge).has_value());
    EXPECT_EQ(Decimator::decimate_checked(s, t, huge).error().stage, DecimatorStage::Halfband1);
}

using SourceTablesTier = velmora::synth::testing::ForcedTierTest;

// Every tier's tables give the portable tables' bits through the whole chain.
TEST_P(SourceTablesTier, ChainGivesThePortableBits) {
    const SourceKernelTables vector_tables = tables();
    SourceKernelTables portable = vector_tables;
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
        SourceKernel::moments_block(vector_tables, w, n % 2 == 0, 0.01, ma);
        SourceKernel::moments_block(portable, w, n % 2 == 0, 0.01, mb);
        ASSERT_EQ(std::memcmp(&ma, &mb, sizeof ma), 0) << n;
        pr::Phases32 sa{}, sb{};
        pr::phase_table::lookup32(vector_tables.sine, ma[0], sa);
        pr::phase_table::lookup32(portable.sine, mb[0], sb);
        ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0) << n;
        const auto ya = Decimator::decimate_checked(a, vector_tables, sa);
        const auto yb = Decimator::decimate_checked(b, portable, sb);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(ya.value()), std::bit_cast<std::uint64_t>(yb.value())) << n;
    }
    EXPECT_TRUE(a == b);
}

INSTANTIATE_TEST_SUITE_P(EachTier, SourceTablesTier, velmora::synth::testing::every_tier, velmora::synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::modular
