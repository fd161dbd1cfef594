/*
 * Holds the baseline interval kernels for arrays and the entry points that choose between them and
 * their AVX2 counterparts. The kernels update acc in place, either as coef + x·acc or by adding a
 * multiple of other arrays, and work up to the shortest span. The entry points demand equal
 * lengths and return early on a zero argument. use_avx2 may be true only on a processor that has
 * AVX2, since it is not checked here.
 */
#include <algorithm>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/packed_horner.hpp"

namespace velmora::dsp::packed {

namespace {

// x ⊗ s for a point x: exact zero only for a finite x; otherwise the two products, hulled.
Enclosure point_times(double x, Enclosure s) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (x > -inf && x < inf && interval::is_exact_zero(s)) {
        return {0.0, 0.0};
    }
    const double p = x * s.lower;
    const double q = x * s.upper;
    // An infinite factor times zero gives NaN, about which nothing is known, hence the whole line.
    if (p != p || q != q) {
        return interval::whole_line();
    }
    // The comparison handles a negative x: −2 times [1, 3] gives p = −2 and q = −6, so the result
    // is [−6, −2] stepped outward.
    return {interval::step_down(p < q ? p : q), interval::step_up(p < q ? q : p)};
}

// The zero argument, either sign in both bounds.
bool is_zero_point(double x) { return x == 0.0; }

}  // namespace

void horner_step(Enclosure x, std::span<const Enclosure> coef, std::span<Enclosure> acc) {
    const std::size_t n = std::min(coef.size(), acc.size());
    // The copy ignores acc entirely, so even an infinite accumulator is replaced by the
    // coefficient.
    if (interval::is_exact_zero(x)) {
        std::copy_n(coef.begin(), n, acc.begin());
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // An exact zero product lets the addition pass coef[i] through without widening.
        const Enclosure p = interval::is_exact_zero(acc[i]) ? Enclosure{0.0, 0.0} : interval::mul(x, acc[i]);
        acc[i] = interval::add_unless_zero(coef[i], p);
    }
}

void accumulate(Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc) {
    if (interval::is_exact_zero(x)) {
        return;
    }
    const std::size_t n = std::min(v.size(), acc.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!interval::is_exact_zero(v[i])) {
            acc[i] = interval::add_unless_zero(acc[i], interval::mul(x, v[i]));
        }
    }
}

void symmetric_accumulate(double x, std::span<const Enclosure> left, std::span<const Enclosure> right,
                          std::span<Enclosure> acc) {
    const std::size_t n = std::min({left.size(), right.size(), acc.size()});
    for (std::size_t i = 0; i < n; ++i) {
        acc[i] = interval::add_unless_zero(acc[i], point_times(x, interval::add_unless_zero(left[i], right[i])));
    }
}

void real_enclosure(bool use_avx2, Enclosure x, std::span<const Enclosure> coef, std::span<Enclosure> acc) {
    // The kernels would silently stop at the shorter span and leave later entries stale, so a
    // mismatch stops here.
    if (coef.size() != acc.size()) {
        detail::stop_broken("packed Horner step on arrays of different lengths");
    }
    if (interval::is_exact_zero(x)) {
        std::copy(coef.begin(), coef.end(), acc.begin());
    } else if (use_avx2) {
        horner_step_avx2(x, coef, acc);
    } else {
        horner_step(x, coef, acc);
    }
}

void complex_enclosure(bool use_avx2, Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc) {
    if (v.size() != acc.size()) {
        detail::stop_broken("packed accumulation on arrays of different lengths");
    }
    if (interval::is_exact_zero(x)) {
        return;
    }
    if (use_avx2) {
        accumulate_avx2(x, v, acc);
    } else {
        accumulate(x, v, acc);
    }
}

void point_enclosure(bool use_avx2, double x, std::span<const Enclosure> left, std::span<const Enclosure> right,
                     std::span<Enclosure> acc) {
    if (left.size() != acc.size() || right.size() != acc.size()) {
        detail::stop_broken("packed symmetric accumulation on arrays of different lengths");
    }
    // Returning before either kernel leaves acc untouched, even where left or right is infinite.
    if (is_zero_point(x)) {
        return;
    }
    if (use_avx2) {
        symmetric_accumulate_avx2(x, left, right, acc);
    } else {
        symmetric_accumulate(x, left, right, acc);
    }
}

}  // namespace velmora::dsp::packed
