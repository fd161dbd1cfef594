/*
 * Chooses which variant of the vector kernels to run, from the CPU's features or a forced setting.
 * The features are probed once per process and then shared, while the forced tier is an atomic
 * that active_kernel_tier reads on every call, so a change takes effect at the next call.
 */
#include "velmora/base/kernel_tier.hpp"

namespace velmora::base {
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
        // The AVX-512 tier also requires AVX2 and FMA, so a CPU that supports a tier supports the
        // ones below it.
        return Features{avx2_fma, avx2_fma && __builtin_cpu_supports("avx512f")};
    }();
    return f;
}

}  // namespace

namespace detail {

std::atomic<int>& forced_kernel_tier() {
    // A negative value means that no tier is forced.
    static std::atomic<int> forced{-1};
    return forced;
}

}  // namespace detail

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
    // Asked from the highest tier down, so the first supported one is the best.
    if (kernel_tier_supported(KernelTier::Avx512f)) return KernelTier::Avx512f;
    if (kernel_tier_supported(KernelTier::Avx2)) return KernelTier::Avx2;
    return KernelTier::Portable;
}

KernelTier active_kernel_tier() {
    // Relaxed order is enough, as no other data is published through this number. A forced tier is
    // returned as stored, without asking kernel_tier_supported.
    const int forced = detail::forced_kernel_tier().load(std::memory_order_relaxed);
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

}  // namespace velmora::base
