#pragma once

#include <cstdint>

namespace velmora::dsp {

// The instruction tiers a synthesis vector kernel comes in. Every tier gives the same bits as
// Portable; a kernel picks its path from `active_kernel_tier` (or a flag prepared from it).
enum class KernelTier : std::uint8_t { Portable, Avx2, Avx512f };

// AVX2 counts only with FMA beside it; AVX-512F only with both. The processor is asked once per
// process, safely from any thread.
bool kernel_tier_supported(KernelTier tier);
KernelTier best_kernel_tier();

// Test override: forces a tier (false and no change when the processor lacks it); `reset`
// returns to the best tier.
bool force_kernel_tier(KernelTier tier);
void reset_kernel_tier();
KernelTier active_kernel_tier();
const char* kernel_tier_name(KernelTier tier);

}  // namespace velmora::dsp
