#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::synth::testing {

// A test run once per vector tier, with that tier forced, that compares what the tier gives
// with the portable kernel; a tier the processor lacks skips with the reason, and each run says
// which tier it forced, so the output shows which tiers this processor ran.
class ForcedTierTest : public ::testing::TestWithParam<dsp::KernelTier> {
protected:
    void SetUp() override {
        if (!base::force_kernel_tier(GetParam())) {
            VELMORA_SKIP_NOT_AVAILABLE("this processor lacks the " << dsp::kernel_tier_name(GetParam()) << " tier");
        }
        std::printf("[ TIER     ] %s forced and run on this processor\n", dsp::kernel_tier_name(GetParam()));
    }
    void TearDown() override { base::reset_kernel_tier(); }
};

// The tiers a forced-tier test compares with the portable kernel: the portable kernel itself
// is the reference, never a case of its own.
inline const auto forced_tiers = ::testing::Values(dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f);

// Every tier, the portable one included, for a check of two paths within one tier.
inline const auto every_tier =
    ::testing::Values(dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f);

inline std::string tier_name(const ::testing::TestParamInfo<dsp::KernelTier>& info) {
    return dsp::kernel_tier_name(info.param);
}

}  // namespace velmora::synth::testing
