#pragma once

#include "velmora/base/kernel_tier.hpp"

// The tests' one switch over every kernel dispatcher: a forced tier lets a test compare a vector
// kernel with the portable one on the same processor.
namespace velmora::base {

// Makes `active_kernel_tier` return `tier` in the whole process; false, and no change, when the
// processor lacks it.
bool force_kernel_tier(KernelTier tier);

// Back to the best tier.
void reset_kernel_tier();

// Forces a tier for its lifetime (when the processor has it) and then goes back to the best.
class ForcedKernelTier {
public:
    explicit ForcedKernelTier(KernelTier tier) : forced_(force_kernel_tier(tier)) {}
    ~ForcedKernelTier() { reset_kernel_tier(); }
    ForcedKernelTier(const ForcedKernelTier&) = delete;
    ForcedKernelTier& operator=(const ForcedKernelTier&) = delete;
    // Whether the processor has the tier, so that it is in force.
    bool forced() const { return forced_; }

private:
    bool forced_;
};

}  // namespace velmora::base
