/*
 * Fills an array with sines, using a four-lane AVX2 path on tiers other than Portable and std::sin
 * otherwise. Lanes that the vector step flags in its mask, and the last n mod 4 elements, go
 * through std::sin.
 */
#include "velmora/dsp/library_sine.hpp"

#include <cmath>

#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::dsp {

namespace {

[[gnu::target("avx2,fma")]] void avx2_sines(const float* x, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        int outside = 0;
        _mm_storeu_ps(out + i, library_sine::four_in_reach(v, outside));
        if (outside != 0) [[unlikely]] {
            alignas(16) float in[4];
            // The lanes come from v, loaded before the store, so this still works when out and x
            // are the same array.
            _mm_store_ps(in, v);
            for (int lane = 0; lane < 4; ++lane) {
                if ((outside >> lane & 1) != 0) out[i + lane] = std::sin(in[lane]);
            }
        }
    }
    for (; i < n; ++i) out[i] = std::sin(x[i]);
}

}  // namespace

void sines_as_library(const float* x, float* out, std::size_t n) noexcept {
    if (active_kernel_tier() == KernelTier::Portable) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(x[i]);
    } else {
        avx2_sines(x, out, n);
    }
}

}  // namespace velmora::dsp
