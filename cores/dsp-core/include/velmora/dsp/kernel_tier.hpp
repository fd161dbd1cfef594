#pragma once

#include "velmora/base/kernel_tier.hpp"

namespace velmora::dsp {

// The instruction tiers a synthesis vector kernel comes in: the program's one tier choice
// (platform/base). A kernel picks its path from `active_kernel_tier` (or a flag prepared from it);
// tests force a tier through base-testing.
using base::active_kernel_tier;
using base::best_kernel_tier;
using base::kernel_tier_name;
using base::kernel_tier_supported;
using base::KernelTier;

}  // namespace velmora::dsp
