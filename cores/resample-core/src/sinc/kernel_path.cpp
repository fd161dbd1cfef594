/*
 * Chooses which instruction set the dot kernels use. A process-wide override, set by
 * force_kernel_path and cleared by reset_kernel_path, wins over the best path the CPU supports.
 */
#include <atomic>

#include "sinc/dot_kernels.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample {

namespace {

// -1: no override; otherwise the forced KernelPath.
std::atomic<int> forced_path{-1};

}  // namespace

bool kernel_path_supported(KernelPath path) {
    switch (path) {
    case KernelPath::Portable:
        return true;
    case KernelPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case KernelPath::Avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

KernelPath best_kernel_path() {
    // Tried widest first, since a CPU with AVX-512 supports AVX2 too and would otherwise stop
    // there.
    if (kernel_path_supported(KernelPath::Avx512)) {
        return KernelPath::Avx512;
    }
    if (kernel_path_supported(KernelPath::Avx2)) {
        return KernelPath::Avx2;
    }
    return KernelPath::Portable;
}

// An unsupported path is refused and leaves any earlier override in place, so the CPU can run
// whatever is stored.
bool force_kernel_path(KernelPath path) {
    if (!kernel_path_supported(path)) {
        return false;
    }
    // Relaxed order is enough, as the value stands alone and publishes no other data.
    forced_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

void reset_kernel_path() { forced_path.store(-1, std::memory_order_relaxed); }

KernelPath active_kernel_path() {
    // Loaded once, so a concurrent reset cannot slip in between the test and the cast.
    const int forced = forced_path.load(std::memory_order_relaxed);
    return forced < 0 ? best_kernel_path() : static_cast<KernelPath>(forced);
}

const char* kernel_path_name(KernelPath path) {
    switch (path) {
    case KernelPath::Portable:
        return "portable";
    case KernelPath::Avx2:
        return "avx2";
    case KernelPath::Avx512:
        return "avx512";
    }
    return "unknown";
}

namespace detail {

DotKernels active_dot_kernels() {
    switch (active_kernel_path()) {
    case KernelPath::Avx512:
        return {dot_batch_avx512, dot_shared_avx512};
    case KernelPath::Avx2:
        return {dot_batch_avx2, dot_shared_avx2};
    case KernelPath::Portable:
        break;
    }
    return {dot_batch_portable, dot_shared_portable};
}

}  // namespace detail

}  // namespace velmora::resample
