/*
 * Computes a power-of-two FFT in place, in slices that the caller can spread over several calls.
 * The constructor builds the twiddle tables and the list of bit-reversal swaps, which process then
 * only reads. process first works through the swaps, then through stages of half-span 1, 2, 4 up
 * to n / 2, each made of n / 2 butterflies. FftProgress records where a call stopped, so the same
 * buffers must come back with it, their contents untouched, until process returns true.
 */
#include "velmora/fft/prepared_fft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/base/fatal.hpp"
#include "velmora/base/kernel_tier.hpp"
#include "prepared_fft_kernels.hpp"

namespace velmora::fft {

namespace {

constexpr float two_pi = 6.2831855f;

// Reverses all 32 bits by exchanging neighbouring bits, then pairs, nibbles, bytes and finally the
// two halves.
std::uint32_t reverse_bits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

}  // namespace

namespace detail {

// One butterfly on elements a and a + h with twiddle (c, s): multiplies by e^(-i·theta).
void butterfly(float* re, float* im, std::uint64_t a, std::uint64_t h, float c, float s) {
    const std::uint64_t b = a + h;
    // Both products are formed before anything is stored, because the writes below overwrite their
    // inputs.
    const float t_re = c * re[b] + s * im[b];
    const float t_im = c * im[b] - s * re[b];
    re[b] = re[a] - t_re;
    im[b] = im[a] - t_im;
    re[a] = re[a] + t_re;
    im[a] = im[a] + t_im;
}

namespace {

// Butterflies v0..v1-1 of one group starting at `re`/`im`; the halves of a group never overlap
// and re and im are separate buffers, so the loop can run on vector registers with the very
// same per-element arithmetic.
void butterfly_run(float* __restrict ar, float* __restrict ai, std::uint64_t h, const float* __restrict sc,
                   const float* __restrict ss, std::uint64_t v0, std::uint64_t v1) {
    // With v below h, the lower half ends before this upper half begins, which the restrict
    // qualifiers rely on.
    float* __restrict br = ar + h;
    float* __restrict bi = ai + h;
    for (std::uint64_t v = v0; v < v1; ++v) {
        const float c = sc[v];
        const float s = ss[v];
        const float t_re = c * br[v] + s * bi[v];
        const float t_im = c * bi[v] - s * br[v];
        const float a_re = ar[v];
        const float a_im = ai[v];
        br[v] = a_re - t_re;
        bi[v] = a_im - t_im;
        ar[v] = a_re + t_re;
        ai[v] = a_im + t_im;
    }
}

// The first stage: butterflies on neighbouring elements, all with the twiddle (c, s).
void pair_stage(float* __restrict re, float* __restrict im, float c, float s, std::uint64_t begin,
                std::uint64_t end) {
    // Butterfly p owns elements 2p and 2p + 1, so any range of p can run by itself.
    for (std::uint64_t p = begin; p < end; ++p) {
        const float b_re = re[2 * p + 1], b_im = im[2 * p + 1];
        const float a_re = re[2 * p], a_im = im[2 * p];
        const float t_re = c * b_re + s * b_im;
        const float t_im = c * b_im - s * b_re;
        re[2 * p + 1] = a_re - t_re;
        im[2 * p + 1] = a_im - t_im;
        re[2 * p] = a_re + t_re;
        im[2 * p] = a_im + t_im;
    }
}

// The second stage over whole groups g of four elements: twiddle (c0, s0) then (c1, s1).
void quad_stage(float* __restrict re, float* __restrict im, float c0, float s0, float c1, float s1,
                std::uint64_t group_begin, std::uint64_t group_end) {
    for (std::uint64_t g = group_begin; g < group_end; ++g) {
        float* __restrict r = re + 4 * g;
        float* __restrict i = im + 4 * g;
        const float t0_re = c0 * r[2] + s0 * i[2];
        const float t0_im = c0 * i[2] - s0 * r[2];
        const float t1_re = c1 * r[3] + s1 * i[3];
        const float t1_im = c1 * i[3] - s1 * r[3];
        const float a0_re = r[0], a0_im = i[0], a1_re = r[1], a1_im = i[1];
        r[2] = a0_re - t0_re;
        i[2] = a0_im - t0_im;
        r[3] = a1_re - t1_re;
        i[3] = a1_im - t1_im;
        r[0] = a0_re + t0_re;
        i[0] = a0_im + t0_im;
        r[1] = a1_re + t1_re;
        i[1] = a1_im + t1_im;
    }
}

}  // namespace

// Runs butterflies begin..end-1 of the stage with half-span h, where sc and ss point at that
// stage's own h twiddles. Butterflies of one stage touch disjoint pairs of elements, so a stage
// may be cut at any index without changing the result.
void stage_chunk_portable(float* xr, float* xi, std::uint64_t h, const float* sc, const float* ss,
                          std::uint64_t begin, std::uint64_t end) {
    if (h == 1) {
        pair_stage(xr, xi, sc[0], ss[0], begin, end);
    } else if (h == 2) {
        std::uint64_t p = begin;
        // An odd start is the second butterfly of a group of four whose first one ran in an
        // earlier chunk. For p = 3 the group starts at element 4, so the pair is 5 and 7.
        if ((p & 1) != 0 && p < end) {
            butterfly(xr, xi, 2 * p - 1, 2, sc[1], ss[1]);
            ++p;
        }
        // Rounds the remaining count down to whole groups. For begin 3 and end 7, butterfly 3 runs
        // alone, 4 and 5 form group 2, and 6 is left for the line below, on elements 12 and 14.
        const std::uint64_t whole_end = p + ((end - p) & ~std::uint64_t{1});
        quad_stage(xr, xi, sc[0], ss[0], sc[1], ss[1], p / 2, whole_end / 2);
        if (whole_end < end) butterfly(xr, xi, 2 * whole_end, 2, sc[0], ss[0]);
    } else {
        // Butterfly p sits in group p / h at position v = p mod h; walking groups keeps the
        // inner loop contiguous in the data and in the stage's twiddles.
        std::uint64_t p = begin;
        while (p < end) {
            // The mask equals p mod h only because h is a power of two. With h = 4, begin 6 and
            // end 11, the first pass runs v = 2..3 from element 8 and the second v = 0..2 from
            // element 16.
            const std::uint64_t v0 = p & (h - 1);
            const std::uint64_t group_base = 2 * (p - v0);
            const std::uint64_t v1 = std::min(h, v0 + (end - p));
            butterfly_run(xr + group_base, xi + group_base, h, sc, ss, v0, v1);
            p += v1 - v0;
        }
    }
}

bool vector_kernels_enabled() { return base::active_kernel_tier() != base::KernelTier::Portable; }

}  // namespace detail

PreparedFft::PreparedFft(std::uint64_t size) : size_(size) {
    if (size < 2 || !std::has_single_bit(size)) base::fatal("FFT size must be a power of two >= 2");
    const int bits = std::countr_zero(size);
    // Swap indices are stored in 32 bits, and the shift by 32 - bits below must not go negative.
    if (bits > 32) base::fatal("FFT size must fit the bit-reversal table");

    const std::uint64_t half = size / 2;
    cos_.reserve(size - 1);
    sin_.reserve(size - 1);
    const auto nf = static_cast<float>(size);
    for (std::uint64_t j = 0; j < half; ++j) {
        const float theta = static_cast<float>(j) * two_pi / nf;
        cos_.push_back(std::cos(theta));
        sin_.push_back(std::sin(theta));
    }
    // Stage blocks: the stage of half-span h reads index (n - 2h) + v, equal to base entry v·n/(2h).
    for (int k = 1; k < bits; ++k) {
        const std::uint64_t stride = std::uint64_t{1} << k;
        for (std::uint64_t j = 0; j < half; j += stride) {
            cos_.push_back(cos_[j]);
            sin_.push_back(sin_[j]);
        }
    }

    // Counts the indices that equal their own reversal and need no swap. For n = 8 there are 4 (0,
    // 2, 5, 7), leaving (8 - 4) / 2 = 2 swaps.
    const std::uint64_t root_bits = std::uint64_t{1} << ((bits + 1) / 2);
    swaps_.reserve((size - root_bits) / 2);
    for (std::uint64_t i = 0; i < size; ++i) {
        const auto i32 = static_cast<std::uint32_t>(i);
        // The 32-bit reversal leaves the wanted bits at the top, and the shift brings them down:
        // for n = 8, 3 (011) becomes 6 (110).
        const std::uint32_t r = bits == 0 ? 0 : reverse_bits(i32) >> (32 - bits);
        // Listing each pair once matters, since a second swap would undo the first.
        if (i32 < r) swaps_.emplace_back(i32, r);
    }
}

bool PreparedFft::process(std::span<float> re, std::span<float> im, FftProgress& progress,
                          std::uint64_t budget) const {
    const std::uint64_t n = size_;
    if (re.size() != n || im.size() != n) base::fatal("prepared FFT buffers must match the prepared size");
    float* const xr = re.data();
    float* const xi = im.data();

    // Bit-reversal swaps.
    const std::uint64_t swap_count = swaps_.size();
    // Swaps and butterflies draw on the same budget. For n = 8 there are 2 swaps and 3 · 4
    // butterflies, so a budget of 5 finishes in three calls, using 5, 5 and 4 steps.
    std::uint64_t left = budget;
    if (progress.swap_index < swap_count) {
        const std::uint64_t todo = std::min(swap_count - progress.swap_index, left);
        const std::uint64_t end = progress.swap_index + todo;
        for (std::uint64_t s = progress.swap_index; s < end; ++s) {
            const auto [i, r] = swaps_[s];
            std::swap(xr[i], xr[r]);
            std::swap(xi[i], xi[r]);
        }
        progress.swap_index = end;
        left -= todo;
    }

    // A half-span of 0 would never grow by doubling.
    progress.half_span = std::max<std::uint64_t>(progress.half_span, 1);
    const std::uint64_t half = n / 2;
    const float* const cs = cos_.data();
    const float* const sn = sin_.data();
    // Unfinished swaps always leave a budget of 0, so no butterfly runs on partly reordered data.
    while (left > 0 && progress.half_span < n) {
        const std::uint64_t h = progress.half_span;
        const std::uint64_t begin = progress.butterfly_index;
        const std::uint64_t end = begin + std::min(half - begin, left);
        left -= end - begin;
        const float* const sc = cs + (n - 2 * h);
        const float* const ss = sn + (n - 2 * h);
        if (detail::vector_kernels_enabled()) {
            detail::stage_chunk_avx2(xr, xi, h, sc, ss, begin, end);
        } else {
            detail::stage_chunk_portable(xr, xi, h, sc, ss, begin, end);
        }
        progress.butterfly_index = end;
        // A stage must be complete before the next begins, because the next one reads its results.
        // Finishing h = n / 2 sets the half-span to n, which ends the loop and marks the transform
        // as done for later calls.
        if (end == half) {
            progress.half_span = h * 2;
            progress.butterfly_index = 0;
        }
    }
    return progress.half_span == n;
}

}  // namespace velmora::fft
