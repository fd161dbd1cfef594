/*
 * Builds a table of windowed sinc taps and supplies the routines that apply it to one, four or
 * eight stereo reads. The constructor fills the table by level, phase row and tap, then hands the
 * bank the table and the routines. Batches use AVX2 or the single routine depending on the active
 * kernel tier. The vector code keeps the single routine's order of operations, so that a read
 * gives the same result alone or in a batch.
 */
#include "velmora/synth/sample/sample_sinc_kernel.hpp"

#include <immintrin.h>

#include <cmath>
#include <numbers>

#include "velmora/dsp/bessel.hpp"
#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::synth {

namespace {

using dsp::sinc_taps;
using dsp::SincRow;
using dsp::SincWindow;
using dsp::StereoSample;

// Each tap blends its phase row with the next one; both channels sum in tap order.
StereoSample single(const void*, const SincRow& row, const SincWindow& window) {
    StereoSample out;
    // The next phase row follows directly in the table, so a row passed in must have another one
    // after it.
    const float* next = row.row + sinc_taps;
    for (std::size_t n = 0; n < sinc_taps; ++n) {
        const double tap = row.row[n] + row.phase_fraction * (static_cast<double>(next[n]) - row.row[n]);
        out.left += tap * window.left[n];
        out.right += tap * window.right[n];
    }
    return out;
}

// Four taps of four lanes: row j of the result holds tap n + j of every lane.
__attribute__((target("avx2"))) inline void load_transposed(const float* p0, const float* p1, const float* p2,
                                                            const float* p3, __m256d out[4]) {
    __m128 r0 = _mm_loadu_ps(p0), r1 = _mm_loadu_ps(p1), r2 = _mm_loadu_ps(p2), r3 = _mm_loadu_ps(p3);
    // The macro rewrites its four arguments in place, which is why the rows are loaded into named
    // variables first.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = _mm256_cvtps_pd(r0);
    out[1] = _mm256_cvtps_pd(r1);
    out[2] = _mm256_cvtps_pd(r2);
    out[3] = _mm256_cvtps_pd(r3);
}

// Four reads side by side, one lane each, with the single kernel's operations in its order
// (widening a float is exact, so the transposed loads change no bits).
__attribute__((target("avx2"))) void four_avx2(const SincRow* rows, const SincWindow* windows, StereoSample* out) {
    // _mm256_set_pd takes the highest lane first, so the rows are listed from 3 down to 0.
    const __m256d fraction = _mm256_set_pd(rows[3].phase_fraction, rows[2].phase_fraction, rows[1].phase_fraction,
                                           rows[0].phase_fraction);
    __m256d left = _mm256_setzero_pd();
    __m256d right = _mm256_setzero_pd();
    // Four taps are loaded at a time, so `sinc_taps` must be a multiple of four.
    for (std::size_t n = 0; n < sinc_taps; n += 4) {
        __m256d a[4], b[4], l[4], r[4];
        load_transposed(rows[0].row + n, rows[1].row + n, rows[2].row + n, rows[3].row + n, a);
        load_transposed(rows[0].row + sinc_taps + n, rows[1].row + sinc_taps + n, rows[2].row + sinc_taps + n,
                        rows[3].row + sinc_taps + n, b);
        load_transposed(windows[0].left.data() + n, windows[1].left.data() + n, windows[2].left.data() + n,
                        windows[3].left.data() + n, l);
        load_transposed(windows[0].right.data() + n, windows[1].right.data() + n, windows[2].right.data() + n,
                        windows[3].right.data() + n, r);
        for (std::size_t j = 0; j < 4; ++j) {
            // Multiply and add stay separate, since a fused step rounds once instead of twice.
            // Floating-point sums also depend on order, so the taps are added one after another
            // rather than in partial sums.
            const __m256d tap = _mm256_add_pd(a[j], _mm256_mul_pd(fraction, _mm256_sub_pd(b[j], a[j])));
            left = _mm256_add_pd(left, _mm256_mul_pd(tap, l[j]));
            right = _mm256_add_pd(right, _mm256_mul_pd(tap, r[j]));
        }
    }
    // _mm256_store_pd needs addresses aligned to 32 bytes.
    alignas(32) double ls[4];
    alignas(32) double rs[4];
    _mm256_store_pd(ls, left);
    _mm256_store_pd(rs, right);
    for (std::size_t k = 0; k < 4; ++k) out[k] = StereoSample{ls[k], rs[k]};
}

template <std::size_t N>
void batch(const void* context, std::span<const SincRow, N> rows, std::span<const SincWindow, N> windows,
           std::span<StereoSample, N> out) {
    // No further processor check follows, so a tier other than Portable must imply AVX2. N has to
    // be a multiple of four here.
    if (dsp::active_kernel_tier() != dsp::KernelTier::Portable) {
        for (std::size_t k = 0; k < N; k += 4) four_avx2(rows.data() + k, windows.data() + k, out.data() + k);
        return;
    }
    for (std::size_t k = 0; k < N; ++k) out[k] = single(context, rows[k], windows[k]);
}

}  // namespace

SampleSincKernel::SampleSincKernel() : taps_(dsp::sinc_table_floats) {
    constexpr double beta = 8.6;
    // Dividing by this makes the window exactly 1 at its centre, where d is 0.
    const double norm = dsp::bessel_i0_series(beta / 2.0);
    for (std::size_t l = 0; l < dsp::sinc_levels; ++l) {
        // Level l serves reader steps 1 + l/31: the cutoff follows the step down to one half.
        const double cutoff = 1.0 / (1.0 + static_cast<double>(l) / static_cast<double>(dsp::sinc_levels - 1));
        for (std::size_t r = 0; r < dsp::sinc_phase_rows; ++r) {
            for (std::size_t n = 0; n < sinc_taps; ++n) {
                // Distance from the read point to tap n: in row 0, tap 31 lies right on it, and
                // each later row moves the point on by one phase.
                const double d = static_cast<double>(n) - 31.0 - static_cast<double>(r) / dsp::sinc_phases;
                const double x = d * cutoff * std::numbers::pi;
                // Zero divided by zero is avoided by using the limit of sin(x)/x.
                const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
                const double w = d / 32.5;
                // The fmax keeps the square root real for taps farther than 32.5 from the read
                // point.
                const double window = dsp::bessel_i0_series(beta / 2.0 * std::sqrt(std::fmax(0.0, 1.0 - w * w))) / norm;
                // A lower cutoff widens the sinc and raises the sum of its taps, and the factor
                // `cutoff` brings the gain back to about one.
                taps_[(dsp::sinc_phase_rows * l + r) * sinc_taps + n] = static_cast<float>(cutoff * sinc * window);
            }
        }
    }
    bank_.taps = taps_;
    bank_.single = single;
    bank_.four = batch<4>;
    bank_.eight = batch<8>;
}

// Built on the first call and then shared. Prepared samples keep a pointer to it, which holds
// because a static local lives until the program exits.
const SampleSincKernel& SampleSincKernel::shared() {
    static const SampleSincKernel kernel;
    return kernel;
}

}  // namespace velmora::synth
