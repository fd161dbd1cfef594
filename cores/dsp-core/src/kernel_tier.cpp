/*
 * Chooses which instruction-set tier the numeric kernels run on. CPU features are detected once
 * and cached, and the choice is the best supported tier unless a forced one is stored. Forcing is
 * refused for a tier the CPU lacks, so a tier read back from the override can be executed.
 */
#include "velmora/dsp/kernel_tier.hpp"

#include <atomic>

namespace velmora::dsp {

namespace {

struct Features {
    bool avx2_fma;
    bool avx512f;
};

// A function-local static: the one-time guard makes the first call from any thread safe.
const Features& features() {
    static const Features f = [] {
        __builtin_cpu_init();
        const bool avx2_fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        // The 512-bit flag also requires AVX2 and FMA, so code for those may run whenever this
        // tier is active.
        return Features{avx2_fma, avx2_fma && __builtin_cpu_supports("avx512f")};
    }();
    return f;
}

// -1: no override; otherwise the forced KernelTier.
std::atomic<int> forced_tier{-1};

}  // namespace

bool kernel_tier_supported(KernelTier tier) {
    switch (tier) {
    case KernelTier::Portable:
        return true;
    case KernelTier::Avx2:
        return features().avx2_fma;
    case KernelTier::Avx512f:
        return features().avx512f;
    }
    return false;
}

KernelTier best_kernel_tier() {
    if (kernel_tier_supported(KernelTier::Avx512f)) {
        return KernelTier::Avx512f;
    }
    if (kernel_tier_supported(KernelTier::Avx2)) {
        return KernelTier::Avx2;
    }
    return KernelTier::Portable;
}

bool force_kernel_tier(KernelTier tier) {
    if (!kernel_tier_supported(tier)) {
        return false;
    }
    // Relaxed order is enough because no other data is published through this integer.
    forced_tier.store(static_cast<int>(tier), std::memory_order_relaxed);
    return true;
}

void reset_kernel_tier() { forced_tier.store(-1, std::memory_order_relaxed); }

KernelTier active_kernel_tier() {
    const int forced = forced_tier.load(std::memory_order_relaxed);
    // Without an override the best tier is worked out again on each call from the cached features.
    return forced < 0 ? best_kernel_tier() : static_cast<KernelTier>(forced);
}

const char* kernel_tier_name(KernelTier tier) {
    switch (tier) {
    case KernelTier::Portable:
        return "portable";
    case KernelTier::Avx2:
        return "avx2";
    case KernelTier::Avx512f:
        return "avx512f";
    }
    return "unknown";
}

}  // namespace velmora::dsp
