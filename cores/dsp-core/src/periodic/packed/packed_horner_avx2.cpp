/*
 * Runs the interval kernels four lanes at a time, with one argument shared by all lanes or a
 * separate one per lane. Each loop loads a block, tests it, computes in registers and stores only
 * an accepted result; leftover lanes go to the baseline kernels. A rejected block must therefore
 * reach the baseline before anything is written to acc. Exact zeros need masks, because the
 * register products are otherwise stepped outward even when they are zero.
 */
#include <algorithm>

#include "periodic/packed/avx2_lanes.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"

// Each block of four lanes is computed in registers only when its inputs are finite; a block
// whose result is not finite and ordered is redone by the baseline kernel from the unchanged
// inputs, so every lane that could differ (infinities, NaN, inverted sums) takes the baseline
// path and the bits always agree.
namespace velmora::dsp::packed {

namespace {

using namespace avx2_lanes;

constexpr double inf = std::numeric_limits<double>::infinity();

// NaN fails these comparisons, so it is rejected along with the infinities.
bool finite_enclosure(Enclosure x) { return x.lower > -inf && x.lower < inf && x.upper > -inf && x.upper < inf; }

__attribute__((target("avx2"))) void horner_lanes_blocks(std::span<const Enclosure> x, std::span<const Enclosure> coef,
                                                        std::span<Enclosure> acc) {
    // Rounds down to whole blocks: 10 entries give 8 here and leave lanes 8 and 9 to the tail
    // loop.
    const std::size_t blocks = acc.size() / 4 * 4;
    for (std::size_t i = 0; i < blocks; i += 4) {
        const Lanes xs = load(&x[i]);
        const Lanes c = load(&coef[i]);
        const Lanes a = load(&acc[i]);
        if (all(probe_clear(add_finite_probe(add_finite_probe(add_finite_probe(_mm256_setzero_pd(), xs), c), a)))) {
            __m256d bad = _mm256_setzero_pd();
            // A zero argument copies the coefficient, as the one-lane step does.
            const Lanes r = select(is_zero(xs), c, add_unless_zero(c, mul_unless_zero(xs, a), bad));
            if (all(_mm256_andnot_pd(bad, ordered(r)))) {
                store(&acc[i], r);
                continue;
            }
        }
        // Each lane has its own argument, so the baseline step runs on spans of length one.
        for (std::size_t j = i; j < i + 4; ++j) {
            horner_step(x[j], coef.subspan(j, 1), acc.subspan(j, 1));
        }
    }
    const std::size_t tail = std::min({x.size(), coef.size(), acc.size()});
    for (std::size_t j = blocks; j < tail; ++j) {
        horner_step(x[j], coef.subspan(j, 1), acc.subspan(j, 1));
    }
}

}  // namespace

__attribute__((target("avx2"))) void horner_step_avx2(Enclosure x, std::span<const Enclosure> coef,
                                                      std::span<Enclosure> acc) {
    // A non-finite argument would affect every lane, so the whole call goes to the baseline. The
    // loop then needs to probe only coef and acc.
    if (!finite_enclosure(x)) {
        horner_step(x, coef, acc);
        return;
    }
    const std::size_t n = std::min(coef.size(), acc.size());
    const std::size_t blocks = n / 4 * 4;
    const Lanes xs = broadcast(x);
    for (std::size_t i = 0; i < blocks; i += 4) {
        const Lanes c = load(&coef[i]);
        const Lanes a = load(&acc[i]);
        if (all(probe_clear(add_finite_probe(add_finite_probe(_mm256_setzero_pd(), c), a)))) {
            __m256d bad = _mm256_setzero_pd();
            const Lanes r = add_unless_zero(c, mul_unless_zero(xs, a), bad);
            // Finite inputs can still overflow. Stepping an infinite upper bound up yields a NaN
            // pattern, which fails the ordered test and sends the block to the baseline.
            if (all(_mm256_andnot_pd(bad, ordered(r)))) {
                store(&acc[i], r);
                continue;
            }
        }
        horner_step(x, coef.subspan(i, 4), acc.subspan(i, 4));
    }
    if (blocks < n) {
        horner_step(x, coef.subspan(blocks, n - blocks), acc.subspan(blocks, n - blocks));
    }
}

// An exactly zero x has to be handled beforehand, as complex_enclosure does: mul does not test for
// it and would step a zero product out to ±2^-1074.
__attribute__((target("avx2"))) void accumulate_avx2(Enclosure x, std::span<const Enclosure> v,
                                                     std::span<Enclosure> acc) {
    if (!finite_enclosure(x)) {
        accumulate(x, v, acc);
        return;
    }
    const std::size_t n = std::min(v.size(), acc.size());
    const std::size_t blocks = n / 4 * 4;
    const Lanes xs = broadcast(x);
    for (std::size_t i = 0; i < blocks; i += 4) {
        const Lanes w = load(&v[i]);
        const Lanes a = load(&acc[i]);
        if (all(_mm256_and_pd(finite(w), finite(a)))) {
            // Lanes with a zero v must keep acc bit for bit. mul turns their product into
            // [−2^-1074, 2^-1074], so the sum is computed but discarded by the select below.
            const __m256d vz = is_zero(w);
            if (all(vz)) {
                continue;
            }
            __m256d bad = _mm256_setzero_pd();
            const Lanes sum = add_unless_zero(a, mul(xs, w), bad);
            const Lanes r = select(vz, a, sum);
            // A lane with zero v keeps acc, so an inversion flagged in its discarded sum is masked
            // out and does not reject the block.
            if (all(_mm256_andnot_pd(_mm256_andnot_pd(vz, bad), ordered(r)))) {
                store(&acc[i], r);
                continue;
            }
        }
        accumulate(x, v.subspan(i, 4), acc.subspan(i, 4));
    }
    if (blocks < n) {
        accumulate(x, v.subspan(blocks, n - blocks), acc.subspan(blocks, n - blocks));
    }
}

__attribute__((target("avx2"))) void symmetric_accumulate_avx2(double x, std::span<const Enclosure> left,
                                                               std::span<const Enclosure> right,
                                                               std::span<Enclosure> acc) {
    // The zero mask below relies on a finite x, because an infinite point times [0, 0] is not
    // zero.
    if (!(x > -inf && x < inf)) {
        symmetric_accumulate(x, left, right, acc);
        return;
    }
    const std::size_t n = std::min({left.size(), right.size(), acc.size()});
    const std::size_t blocks = n / 4 * 4;
    const __m256d xs = _mm256_set1_pd(x);
    for (std::size_t i = 0; i < blocks; i += 4) {
        const Lanes l = load(&left[i]);
        const Lanes r = load(&right[i]);
        const Lanes a = load(&acc[i]);
        if (all(_mm256_and_pd(_mm256_and_pd(ordered(l), ordered(r)), ordered(a)))) {
            // One mask collects inversions from both additions, so an inverted left + right
            // rejects the block even if the final sum looks ordered.
            __m256d bad = _mm256_setzero_pd();
            const Lanes s = add_unless_zero(l, r, bad);
            // A finite point times a [0, 0] sum is exactly zero.
            const Lanes scaled = scale(s, xs);
            const __m256d sz = is_zero(s);
            const Lanes p{_mm256_andnot_pd(sz, scaled.lo), _mm256_andnot_pd(sz, scaled.hi)};
            const Lanes out = add_unless_zero(a, p, bad);
            if (all(_mm256_andnot_pd(bad, ordered(out)))) {
                store(&acc[i], out);
                continue;
            }
        }
        symmetric_accumulate(x, left.subspan(i, 4), right.subspan(i, 4), acc.subspan(i, 4));
    }
    if (blocks < n) {
        symmetric_accumulate(x, left.subspan(blocks, n - blocks), right.subspan(blocks, n - blocks),
                             acc.subspan(blocks, n - blocks));
    }
}

// This wrapper is compiled without the AVX2 target so that its checks can run first. The processor
// check exists only in debug builds; the length check runs in every build.
void horner_lanes_avx2(std::span<const Enclosure> x, std::span<const Enclosure> coef, std::span<Enclosure> acc) {
#ifndef NDEBUG
    // Checked before any AVX2 instruction runs, so a wrong caller stops with a text.
    if (!kernel_tier_supported(KernelTier::Avx2)) {
        detail::stop_broken("per-lane AVX2 Horner step called on a processor without AVX2");
    }
#endif
    const std::size_t blocks = acc.size() / 4 * 4;
    // The block loads read through raw pointers, so x and coef must cover every full block. They
    // may still be shorter than acc: with 10 accumulators and 8 arguments the check passes, and
    // the last two entries stay unchanged.
    if (x.size() < blocks || coef.size() < blocks) {
        detail::stop_broken("per-lane Horner step with arguments shorter than the accumulator blocks");
    }
    horner_lanes_blocks(x, coef, acc);
}

}  // namespace velmora::dsp::packed
