/*
 * Picks the batch and shared dot kernels as a pair according to base::active_kernel_tier, so that
 * both use the same instruction set.
 */
#include "sinc/dot_kernels.hpp"
#include "velmora/base/kernel_tier.hpp"

namespace velmora::resample::detail {

DotKernels active_dot_kernels() {
    switch (base::active_kernel_tier()) {
    case base::KernelTier::Avx512f:
        return {dot_batch_avx512, dot_shared_avx512};
    case base::KernelTier::Avx2:
        return {dot_batch_avx2, dot_shared_avx2};
    case base::KernelTier::Portable:
        break;
    }
    return {dot_batch_portable, dot_shared_portable};
}

}  // namespace velmora::resample::detail
