/*
 * Computes exp2 and tan over arrays of floats so that the results equal those of the scalar
 * `exp2_as_library` and `tan_as_library`. The public functions choose a plain loop or an AVX2 loop
 * by the active kernel tier. The AVX2 loops work on groups of four or eight, replace the lanes
 * their fast path cannot decide with the standard library's value, and pass the leftover elements
 * to the scalar function.
 */
#include "velmora/synth/support/library_floats.hpp"

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::synth {

namespace {

void portable_exp2s(const float* x, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = exp2_as_library(x[i]);
}

void portable_tans(const float* x, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = tan_as_library(x[i]);
}

// The scalar steps lane by lane, in the same order and without fused multiply-adds, so every
// lane gives the scalar bits; a lane the fast path leaves to the library takes the library's
// value. `out` may be `x`.
[[gnu::target("avx2")]] void avx2_exp2s(const float* x, float* out, std::size_t n) noexcept {
    namespace e = library_exp2;
    const __m256d shift = _mm256_set1_pd(e::round_shift);
    const __m256i shift_bits = _mm256_set1_epi64x(std::bit_cast<std::int64_t>(e::round_shift));
    const __m256d one = _mm256_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        // Splits x into k/32 plus a small rest. For x = 1.3 the scaled value is 41.6 and k is 42,
        // which leaves a rest of -0.0125.
        const __m256d scaled = _mm256_mul_pd(v, _mm256_set1_pd(32.0));
        // Adding the large constant drops the fraction bits and so rounds to an integer;
        // subtracting it again gives k as a double.
        const __m256d t = _mm256_add_pd(scaled, shift);
        const __m256d k = _mm256_sub_pd(t, shift);
        const __m256d u = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(scaled, k), _mm256_set1_pd(0x1p-5)),
                                        _mm256_set1_pd(e::ln2));
        const __m256d u2 = _mm256_mul_pd(u, u);
        // Together with the next sum this is the exponential series up to the fourth power of u.
        // The grouping decides the rounding, so it must not be rearranged.
        const __m256d high_terms =
            _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(u, _mm256_set1_pd(1.0 / 6.0))),
                          _mm256_mul_pd(u2, _mm256_set1_pd(1.0 / 24.0)));
        const __m256d series = _mm256_add_pd(_mm256_add_pd(one, u), _mm256_mul_pd(u2, high_terms));

        // k from the low bits of the shifted value: the table entry k & 31 and 2^(k >> 5) added
        // to its exponent.
        const __m256i whole = _mm256_sub_epi64(_mm256_castpd_si256(t), shift_bits);
        // For k = 42 the entry is 10 and the power of two is 1, as 42 = 32 + 10. For k = -1 they
        // are 31 and -1.
        const __m256i index = _mm256_and_si256(whole, _mm256_set1_epi64x(31));
        const __m256d power = _mm256_i64gather_pd(e::powers, index, 8);
        // `whole - index` is a multiple of 32, so its lowest useful bit is bit 5. Shifting by 47
        // moves that to bit 52, where the exponent of a double begins.
        const __m256i exponent = _mm256_slli_epi64(_mm256_sub_epi64(whole, index), 47);
        const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(power), exponent));
        const __m256d y = _mm256_mul_pd(scale, series);

        // If y less the margin and y plus the margin round to the same float, an error within the
        // margin cannot change the result. Otherwise the lane goes to the library.
        const __m256d d = _mm256_mul_pd(y, _mm256_set1_pd(e::margin));
        __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(y, d));
        const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(y, d));
        // Clearing the sign bit gives the absolute value. The ordered comparison is false for NaN,
        // so NaN lanes also go to the library.
        const __m256d reach = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), _mm256_set1_pd(e::reach),
                                            _CMP_LE_OQ);
        const int decided = _mm256_movemask_pd(reach) & _mm_movemask_ps(_mm_cmpeq_ps(low, high));
        if (decided != 0xf) {
            alignas(16) float in[4], value[4];
            // The inputs come back from `v` without loss, because widening a float to double is
            // exact.
            _mm_store_ps(in, _mm256_cvtpd_ps(v));
            _mm_store_ps(value, low);
            for (int lane = 0; lane < 4; ++lane) {
                if ((decided >> lane & 1) == 0) value[lane] = std::exp2(in[lane]);
            }
            low = _mm_load_ps(value);
        }
        _mm_storeu_ps(out + i, low);
    }
    for (; i < n; ++i) out[i] = exp2_as_library(x[i]);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 c(float value) noexcept { return _mm256_set1_ps(value); }

[[gnu::target("avx2")]] void avx2_tans(const float* x, float* out, std::size_t n) noexcept {
    namespace t = library_tan;
    const __m256 zero = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256i bits = _mm256_castps_si256(v);
        // Positive floats sort like their bit patterns read as integers, and negative ones read as
        // negative integers, so one signed range test also sends negative inputs to std::tan. The
        // comparison is strict, hence the -1 and +1 to include both limits.
        const __m256i inside =
            _mm256_and_si256(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(static_cast<int>(t::smallest_bits) - 1)),
                             _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(t::largest_bits) + 1), bits));
        const __m256 folded =
            _mm256_castsi256_ps(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(static_cast<int>(t::folded_bits) - 1)));
        // Large inputs are replaced by their distance from a quarter of pi, which keeps the
        // polynomial's argument small. The tail adds back the part of that constant a single float
        // cannot hold.
        const __m256 a = _mm256_blendv_ps(
            v, _mm256_add_ps(_mm256_sub_ps(c(t::quarter_pi), v), c(t::quarter_pi_tail)), folded);
        const float* k = t::terms;
        const __m256 z = _mm256_mul_ps(a, a);
        const __m256 w = _mm256_mul_ps(z, z);
        // The terms with odd and even indices are summed separately in powers of w, the fourth
        // power of `a`, and joined below. The order sets the rounding and has to stay as it is.
        __m256 odd = _mm256_add_ps(c(k[9]), _mm256_mul_ps(w, c(k[11])));
        odd = _mm256_add_ps(c(k[7]), _mm256_mul_ps(w, odd));
        odd = _mm256_add_ps(c(k[5]), _mm256_mul_ps(w, odd));
        odd = _mm256_add_ps(c(k[3]), _mm256_mul_ps(w, odd));
        odd = _mm256_add_ps(c(k[1]), _mm256_mul_ps(w, odd));
        __m256 even = _mm256_add_ps(c(k[10]), _mm256_mul_ps(w, c(k[12])));
        even = _mm256_add_ps(c(k[8]), _mm256_mul_ps(w, even));
        even = _mm256_add_ps(c(k[6]), _mm256_mul_ps(w, even));
        even = _mm256_add_ps(c(k[4]), _mm256_mul_ps(w, even));
        even = _mm256_mul_ps(z, _mm256_add_ps(c(k[2]), _mm256_mul_ps(w, even)));
        const __m256 s = _mm256_mul_ps(z, a);
        __m256 r = _mm256_add_ps(zero, _mm256_mul_ps(z, _mm256_add_ps(_mm256_mul_ps(s, _mm256_add_ps(odd, even)), zero)));
        r = _mm256_add_ps(r, _mm256_mul_ps(c(k[0]), s));
        const __m256 sum = _mm256_add_ps(a, r);
        const __m256 quotient = _mm256_div_ps(_mm256_mul_ps(sum, sum), _mm256_add_ps(sum, c(1.0f)));
        // With t = tan(a), this is 1 - 2t/(1 + t), which equals the tangent of a quarter of pi
        // minus a. Keeping `a` and `r` apart, instead of using their rounded sum, preserves low
        // bits.
        const __m256 cotangent =
            _mm256_sub_ps(c(1.0f), _mm256_mul_ps(c(2.0f), _mm256_sub_ps(a, _mm256_sub_ps(quotient, r))));
        // Both forms are computed for all lanes and the mask picks one for each.
        __m256 result = _mm256_blendv_ps(sum, cotangent, folded);
        const int decided = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
        if (decided != 0xff) {
            alignas(32) float in[8], value[8];
            _mm256_store_ps(in, v);
            _mm256_store_ps(value, result);
            for (int lane = 0; lane < 8; ++lane) {
                if ((decided >> lane & 1) == 0) value[lane] = std::tan(in[lane]);
            }
            result = _mm256_load_ps(value);
        }
        // Stored only after the whole group has been loaded and patched, so `out` may be the same
        // array as `x`.
        _mm256_storeu_ps(out + i, result);
    }
    for (; i < n; ++i) out[i] = tan_as_library(x[i]);
}

// Whatever is not Portable runs the AVX2 loops, so such a tier must imply AVX2 support.
bool portable() noexcept { return dsp::active_kernel_tier() == dsp::KernelTier::Portable; }

}  // namespace

void exp2s_as_library(const float* x, float* out, std::size_t n) noexcept {
    if (portable()) {
        portable_exp2s(x, out, n);
    } else {
        avx2_exp2s(x, out, n);
    }
}

void tans_as_library(const float* x, float* out, std::size_t n) noexcept {
    if (portable()) {
        portable_tans(x, out, n);
    } else {
        avx2_tans(x, out, n);
    }
}

}  // namespace velmora::synth
