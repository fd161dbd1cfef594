#pragma once

#include <atomic>
#include <cstdint>

// The instruction tiers vector kernels come in, and the one choice of tier every kernel
// dispatcher reads. Every tier gives the same bits as Portable.
namespace velmora::base {

enum class KernelTier : std::uint8_t { Portable, Avx2, Avx512f };

// AVX2 counts only with FMA beside it; AVX-512F only with both. The processor is asked once per
// process, safely from any thread.
bool kernel_tier_supported(KernelTier tier);
KernelTier best_kernel_tier();

// The tier a dispatcher uses: the best one, unless a test forced another through
// `force_kernel_tier` (velmora/base/testing/forced_kernel_tier.hpp, in base-testing). A kernel
// that lacks the tier takes the highest one it has below it. Any thread; never allocates.
KernelTier active_kernel_tier();

// "portable", "avx2", "avx512f".
const char* kernel_tier_name(KernelTier tier);

namespace detail {
// -1, or the KernelTier a test forced; written only by base-testing.
std::atomic<int>& forced_kernel_tier();
}  // namespace detail

}  // namespace velmora::base
