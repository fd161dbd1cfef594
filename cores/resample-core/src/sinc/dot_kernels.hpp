#pragma once

#include <cstddef>

namespace velmora::resample::detail {

// out[i] = Σ coefs[i][k] × x[i][k] over the 256 taps k. Every path sums in the same order: 64
// partial sums (sum j takes taps j, j + 64, j + 128, j + 192, starting from the first product),
// then halving (sum j adds sum j + 32, then j + 16, 8, 4, 2, 1). Multiply and add stay separate.
using DotBatchFn = void (*)(const float* const* coefs, const float* const* x, std::size_t count, float* out);

// The same sum with one coefficient set for every output: *out[i] = Σ coefs[k] × x[i][k].
using DotSharedFn = void (*)(const float* coefs, const float* const* x, std::size_t count, float* const* out);

void dot_batch_portable(const float* const* coefs, const float* const* x, std::size_t count, float* out);
void dot_batch_avx2(const float* const* coefs, const float* const* x, std::size_t count, float* out);
void dot_batch_avx512(const float* const* coefs, const float* const* x, std::size_t count, float* out);
void dot_shared_portable(const float* coefs, const float* const* x, std::size_t count, float* const* out);
void dot_shared_avx2(const float* coefs, const float* const* x, std::size_t count, float* const* out);
void dot_shared_avx512(const float* coefs, const float* const* x, std::size_t count, float* const* out);

// The kernels of the active tier (`base::active_kernel_tier`).
struct DotKernels {
    DotBatchFn batch;
    DotSharedFn shared;
};
DotKernels active_dot_kernels();

}  // namespace velmora::resample::detail
