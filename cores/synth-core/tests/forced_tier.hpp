#pragma once

#include <string>

#include <gtest/gtest.h>

#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::synth::testing {

// A test run once per kernel tier, with that tier forced; a tier the processor lacks skips.
class ForcedTierTest : public ::testing::TestWithParam<dsp::KernelTier> {
protected:
    void SetUp() override {
        if (!dsp::force_kernel_tier(GetParam())) {
            GTEST_SKIP() << "this processor lacks the " << dsp::kernel_tier_name(GetParam()) << " tier";
        }
    }
    void TearDown() override { dsp::reset_kernel_tier(); }
};

inline const auto every_tier =
    ::testing::Values(dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f);

inline std::string tier_name(const ::testing::TestParamInfo<dsp::KernelTier>& info) {
    return dsp::kernel_tier_name(info.param);
}

}  // namespace velmora::synth::testing
