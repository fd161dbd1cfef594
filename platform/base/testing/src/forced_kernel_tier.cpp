/*
 * Stores the process-wide override that tier selection obeys: a tier's number forces that tier,
 * and -1 means nothing is forced.
 */
#include "velmora/base/testing/forced_kernel_tier.hpp"

namespace velmora::base {

bool force_kernel_tier(KernelTier tier) {
    if (!kernel_tier_supported(tier)) return false;
    detail::forced_kernel_tier().store(static_cast<int>(tier), std::memory_order_relaxed);
    return true;
}

void reset_kernel_tier() { detail::forced_kernel_tier().store(-1, std::memory_order_relaxed); }

}  // namespace velmora::base
