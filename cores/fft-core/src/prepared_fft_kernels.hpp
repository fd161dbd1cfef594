#pragma once

#include <cstdint>

// Butterfly kernels of PreparedFft. Every path computes each butterfly with the same float
// operations in the same order (no fused multiply-add), so all paths give bit-identical results.
namespace velmora::fft::detail {

// One butterfly on elements a and a + h with twiddle (c, s): multiplies element b by e^(-i·theta).
void butterfly(float* re, float* im, std::uint64_t a, std::uint64_t h, float c, float s);

// Butterflies begin..end-1 of the stage with half-span h; sc and ss are that stage's twiddles.
void stage_chunk_portable(float* re, float* im, std::uint64_t h, const float* sc, const float* ss,
                          std::uint64_t begin, std::uint64_t end);
void stage_chunk_avx2(float* re, float* im, std::uint64_t h, const float* sc, const float* ss,
                      std::uint64_t begin, std::uint64_t end);

// The active kernel tier (platform/base) has AVX2.
bool vector_kernels_enabled();

}  // namespace velmora::fft::detail
