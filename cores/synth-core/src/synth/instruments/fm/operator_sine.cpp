/*
 * Turns an array of doubles into float sines, four at a time where the kernel tier allows it. The
 * vector path reduces each argument to a remainder within about a quarter turn, evaluates both a
 * sine and a cosine polynomial, and picks one by quadrant. It then checks that the error margin
 * cannot change the float result. Lanes that fail the check are computed again with std::sin, and
 * the tail goes through sine_as_float.
 */
#include "velmora/synth/instruments/fm/operator_sine.hpp"

#include <immintrin.h>

#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::synth {

namespace {

void portable_sines(const double* x, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = sine_as_float(x[i]);
}

// The scalar steps lane by lane, in the same order and without fused multiply-adds, so every
// lane gives the scalar bits; a lane the polynomial leaves undecided takes the scalar path.
[[gnu::target("avx2")]] void avx2_sines(const double* x, float* out, std::size_t n) noexcept {
    namespace os = operator_sine;
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d shift = _mm256_set1_pd(os::round_shift);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        // Adding the shift rounds the number of quarter turns to a whole k, held in the low bits
        // of t; subtracting it gives k as a double. For v = 3.0, 1.91 becomes k = 2 and r is about
        // -0.1416.
        const __m256d t = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(os::inverse_half_pi)), shift);
        const __m256d k = _mm256_sub_pd(t, shift);
        // Pi/2 is subtracted in three parts, since k times a single rounded constant would lose
        // low bits of r.
        const __m256d r = _mm256_sub_pd(
            _mm256_sub_pd(_mm256_sub_pd(v, _mm256_mul_pd(k, _mm256_set1_pd(os::half_pi_1))),
                          _mm256_mul_pd(k, _mm256_set1_pd(os::half_pi_2))),
            _mm256_mul_pd(k, _mm256_set1_pd(os::half_pi_3)));
        const __m256d z = _mm256_mul_pd(r, r);

        // Sine kernel.
        __m256d p = _mm256_add_pd(_mm256_set1_pd(os::s5), _mm256_mul_pd(z, _mm256_set1_pd(os::s6)));
        p = _mm256_add_pd(_mm256_set1_pd(os::s4), _mm256_mul_pd(z, p));
        p = _mm256_add_pd(_mm256_set1_pd(os::s3), _mm256_mul_pd(z, p));
        p = _mm256_add_pd(_mm256_set1_pd(os::s2), _mm256_mul_pd(z, p));
        const __m256d sine = _mm256_add_pd(
            r, _mm256_mul_pd(_mm256_mul_pd(z, r), _mm256_add_pd(_mm256_set1_pd(os::s1), _mm256_mul_pd(z, p))));

        // Cosine kernel.
        const __m256d w = _mm256_mul_pd(z, z);
        __m256d q1 = _mm256_add_pd(_mm256_set1_pd(os::c2), _mm256_mul_pd(z, _mm256_set1_pd(os::c3)));
        q1 = _mm256_mul_pd(z, _mm256_add_pd(_mm256_set1_pd(os::c1), _mm256_mul_pd(z, q1)));
        __m256d q2 = _mm256_add_pd(_mm256_set1_pd(os::c5), _mm256_mul_pd(z, _mm256_set1_pd(os::c6)));
        q2 = _mm256_mul_pd(_mm256_mul_pd(w, w), _mm256_add_pd(_mm256_set1_pd(os::c4), _mm256_mul_pd(z, q2)));
        const __m256d q = _mm256_add_pd(q1, q2);
        const __m256d hz = _mm256_mul_pd(half, z);
        const __m256d one_less = _mm256_sub_pd(one, hz);
        // one_less is rounded; (1 - one_less) - hz recovers what that rounding lost and adds it
        // back with the small terms.
        const __m256d cosine = _mm256_add_pd(
            one_less, _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(one, one_less), hz), _mm256_mul_pd(z, q)));

        // Quadrant from the low bits of the shifted k.
        const __m256i bits = _mm256_castpd_si256(t);
        const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(bits, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1));
        // Bit 1 of k moves to bit 63, the sign: k = 2 gives -sin r and k = 3 gives -cos r.
        const __m256i upper = _mm256_slli_epi64(_mm256_and_si256(bits, _mm256_set1_epi64x(2)), 62);
        __m256d s = _mm256_blendv_pd(sine, cosine, _mm256_castsi256_pd(odd));
        s = _mm256_xor_pd(s, _mm256_castsi256_pd(upper));

        // Decided lanes: in reach, not tiny, and one float for the whole margin.
        const __m256d a = _mm256_andnot_pd(sign, s);
        const __m256d d = _mm256_mul_pd(a, _mm256_set1_pd(os::margin));
        // Rounding keeps order, so if both ends of the margin round to the same float, every value
        // between them does too.
        const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(s, d));
        const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(s, d));
        // The ordered comparisons are false for a NaN, which therefore counts as undecided.
        const __m256d ok_range = _mm256_and_pd(
            _mm256_cmp_pd(_mm256_andnot_pd(sign, v), _mm256_set1_pd(os::reach), _CMP_LE_OQ),
            _mm256_cmp_pd(a, _mm256_set1_pd(os::smallest), _CMP_GE_OQ));
        const int range_bits = _mm256_movemask_pd(ok_range);
        const int equal_bits = _mm_movemask_ps(_mm_cmpeq_ps(low, high));
        // Undecided lanes are overwritten below from x, so out must not overlap x.
        _mm_storeu_ps(out + i, low);
        const int undecided = ~(range_bits & equal_bits) & 0xf;
        if (undecided != 0) {
            for (int lane = 0; lane < 4; ++lane) {
                if ((undecided >> lane & 1) != 0) out[i + lane] = static_cast<float>(std::sin(x[i + lane]));
            }
        }
    }
    for (; i < n; ++i) out[i] = sine_as_float(x[i]);
}

}  // namespace

void sines_as_float(const double* x, float* out, std::size_t n) noexcept {
    if (dsp::active_kernel_tier() == dsp::KernelTier::Portable) {
        portable_sines(x, out, n);
    } else {
        // Every tier except Portable comes here, so each of them must imply AVX2.
        avx2_sines(x, out, n);
    }
}

}  // namespace velmora::synth
