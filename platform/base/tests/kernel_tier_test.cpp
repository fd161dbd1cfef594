/*
 * Checks how a forced tier and the processor's best tier decide the active one. The forced tier is
 * shared by the whole process, so the fixture clears it after each test. Expectations are phrased
 * through kernel_tier_supported, so they hold on processors with and without the vector tiers.
 */
#include "velmora/base/kernel_tier.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"

namespace velmora::base {
namespace {

class KernelTiers : public ::testing::Test {
protected:
    // Also runs when an ASSERT leaves the test early, so a forced tier does not leak into the next
    // test.
    void TearDown() override { reset_kernel_tier(); }
};

TEST_F(KernelTiers, SupportedTiersCanBeForcedAndOthersChangeNothing) {
    EXPECT_TRUE(kernel_tier_supported(KernelTier::Portable));
    EXPECT_EQ(active_kernel_tier(), best_kernel_tier());
    for (KernelTier tier : {KernelTier::Portable, KernelTier::Avx2, KernelTier::Avx512f}) {
        SCOPED_TRACE(kernel_tier_name(tier));
        // Each round starts from a known forced tier, so a refused one can be seen to leave it in
        // place.
        ASSERT_TRUE(force_kernel_tier(KernelTier::Portable));
        if (kernel_tier_supported(tier)) {
            EXPECT_TRUE(force_kernel_tier(tier));
            EXPECT_EQ(active_kernel_tier(), tier);
        } else {
            EXPECT_FALSE(force_kernel_tier(tier));
            EXPECT_EQ(active_kernel_tier(), KernelTier::Portable);
        }
    }
    // AVX-512F implies the AVX2 tier, so the best tier is never above a missing one.
    if (kernel_tier_supported(KernelTier::Avx512f)) {
        EXPECT_TRUE(kernel_tier_supported(KernelTier::Avx2));
    }
    reset_kernel_tier();
    EXPECT_EQ(active_kernel_tier(), best_kernel_tier());
}

TEST_F(KernelTiers, AScopedTierEndsWithItsScope) {
    {
        const ForcedKernelTier portable(KernelTier::Portable);
        EXPECT_TRUE(portable.forced());
        EXPECT_EQ(active_kernel_tier(), KernelTier::Portable);
    }
    EXPECT_EQ(active_kernel_tier(), best_kernel_tier());
    // Either outcome passes: a supported AVX-512F is itself the best tier, and a refused one
    // leaves the best active.
    const ForcedKernelTier widest(KernelTier::Avx512f);
    EXPECT_EQ(widest.forced(), kernel_tier_supported(KernelTier::Avx512f));
    EXPECT_EQ(active_kernel_tier(), best_kernel_tier());
    EXPECT_STREQ(kernel_tier_name(KernelTier::Avx2), "avx2");
}

TEST_F(KernelTiers, FeatureTestFromManyThreadsAgrees) {
    std::vector<KernelTier> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own element and the vector keeps its size, so no lock is needed;
        // the joins come before the reads.
        threads.emplace_back([&seen, i] { seen[i] = best_kernel_tier(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (KernelTier t : seen) {
        EXPECT_EQ(t, best_kernel_tier());
    }
}

}  // namespace
}  // namespace velmora::base
