#include <limits>

#include "periodic/taylor/stepwise.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp {

namespace {

using interval::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double radius_cap = 4.0;

bool is_finite(double x) { return x > -inf && x < inf; }

// The smaller of x and the cap; NaN gives the cap.
double capped(double x) { return x < radius_cap ? x : radius_cap; }

// up(x + y) capped; a NaN sum gives the cap.
double capped_sum(double x, double y) {
    const double sum = x + y;
    return sum == sum ? capped(step_up(sum)) : radius_cap;
}

// up(x + y), or +inf when either is NaN or infinite.
double distance_sum(double x, double y) {
    if (!is_finite(x) || !is_finite(y)) {
        return inf;
    }
    return step_up(x + y);
}

// The outward distance from a point to every value of an enclosure; a NaN point is the whole line.
double distance_to(Enclosure e, double p) { return interval::magnitude(interval::sub(e, interval::point(p))); }

// Raised to −1 first, then lowered to 1.
double clamp_unit(double x) {
    const double raised = x < -1.0 ? -1.0 : x;
    return raised > 1.0 ? 1.0 : raised;
}

// One step of a parity chain of the Taylor terms: state = neg(mul_unless_zero(state, factor)),
// then acc = add_unless_zero(acc, state).
inline void chain_step_stepwise(Enclosure& state, Enclosure factor, Enclosure& acc) {
    state = interval::neg(interval::mul_unless_zero(state, factor));
    acc = interval::add_unless_zero(acc, state);
}

#if defined(__SSE2__)
inline bool exact_zero(__m128d v) { return _mm_movemask_pd(_mm_cmpeq_pd(v, _mm_setzero_pd())) == 3; }

inline bool finite(__m128d v) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    return _mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(inf))) == 3;
}

// The same step in registers for the usual case: no exact zero and a finite product, whose
// negation is then the exact mirror. Every other case takes the stepwise operations.
inline void chain_step(Enclosure& state, Enclosure factor, Enclosure& acc) {
    const __m128d s = interval::detail::load(state);
    const __m128d f = interval::detail::load(factor);
    if (exact_zero(s) || exact_zero(f)) {
        chain_step_stepwise(state, factor, acc);
        return;
    }
    const __m128d product = interval::detail::mul_register(s, f);
    if (!finite(product)) {
        state = interval::neg(interval::detail::store(product));
        acc = interval::add_unless_zero(acc, state);
        return;
    }
    const __m128d mirrored = _mm_xor_pd(_mm_shuffle_pd(product, product, 1), _mm_set1_pd(-0.0));
    state = interval::detail::store(mirrored);
    const __m128d a = interval::detail::load(acc);
    if (exact_zero(a)) {
        acc = state;
    } else if (!exact_zero(mirrored)) {
        acc = interval::detail::store(interval::detail::add_register(a, mirrored));
    }
}
#else
inline void chain_step(Enclosure& state, Enclosure factor, Enclosure& acc) { chain_step_stepwise(state, factor, acc); }
#endif

}  // namespace

ComplexBox complex_box::mul_point(ComplexPoint c, const ComplexBox& z) {
    const Enclosure p1 = interval::mul_unless_zero(interval::point(c.re), z.re);
    const Enclosure p2 = interval::mul_unless_zero(interval::point(c.im), z.im);
    const Enclosure p3 = interval::mul_unless_zero(interval::point(c.re), z.im);
    const Enclosure p4 = interval::mul_unless_zero(interval::point(c.im), z.re);
    return {interval::sub_unless_zero(p1, p2), interval::add_unless_zero(p3, p4)};
}

UnitBall UnitBall::from_box(const ComplexBox& z) {
    const double re = 0.5 * z.re.lower + 0.5 * z.re.upper;
    const double im = 0.5 * z.im.lower + 0.5 * z.im.upper;
    return {re, im, capped(distance_sum(distance_to(z.re, re), distance_to(z.im, im)))};
}

UnitBall UnitBall::mul(const UnitBall& a, const UnitBall& b) {
    const ComplexBox exact = complex_box::mul_point({a.center_re, a.center_im},
                                                    {interval::point(b.center_re), interval::point(b.center_im)});
    // The stored center, rounded to nearest part by part (no fused multiply-add).
    const double re = clamp_unit(b.center_re * a.center_re - a.center_im * b.center_im);
    const double im = clamp_unit(b.center_re * a.center_im + a.center_re * b.center_im);
    // How far the stored center is from the exact product, clamping included.
    const double off_center = step_up(distance_to(exact.re, re) + distance_to(exact.im, im));
    // |a·b − A·B| <= r + s + r·s for unit values a, b within r and s of the centers A, B.
    const Enclosure r = interval::point(a.radius);
    const Enclosure s = interval::point(b.radius);
    const Enclosure spread = interval::add(interval::add(r, s), interval::mul(r, s));
    return {re, im, capped_sum(spread.upper, off_center)};
}

ComplexBox UnitBall::to_box(const UnitBall& a) {
    if (!(a.radius >= 0.0 && a.radius < inf)) {
        detail::stop_broken("unit ball radius is not a finite non-negative number");
    }
    const auto [re, im] = interval::offset_pair_clamped(a.center_re, a.center_im, {-a.radius, a.radius});
    return {re, im};
}

namespace periodic {

std::optional<UnitBall> argument_ball(SlopePair slope, double a, double b) {
    const double e = 0.5 * b + 0.5 * a;
    if (!is_finite(e)) {
        return std::nullopt;
    }
    const double below = distance_to(interval::point(e), a);
    const double above = distance_to(interval::point(b), e);
    const double rho = below > above ? below : above;
    const std::optional<SineCosine> t = quarter_phase_eval(e, e);
    if (!t) {
        return std::nullopt;
    }
    const UnitBall center = UnitBall::from_box({t->cosine, t->sine});
    double movement = radius_cap;
    if (is_finite(rho)) {
        const double by_p = slope.p * rho;
        const double by_q = slope.q * rho;
        if (by_p == by_p && by_q == by_q) {
            movement = capped(step_up(by_p > by_q ? by_p : by_q));
        }
    }
    return UnitBall{center.center_re, center.center_im, capped_sum(center.radius, movement)};
}

void harmonic_terms(ComplexPoint c, const ComplexBox& z, const HarmonicRow& row, TaylorTerms& acc) {
    const ComplexBox p = complex_box::mul_point(c, z);
    // Each derivative multiplies by 2πik: the even orders come from the real part, the odd ones
    // from the imaginary part, and each step of a chain multiplies by its row factor and negates.
    // The chains are independent and each order is touched once, so taking them in pairs changes
    // no bits and keeps both states in registers.
    Enclosure even = interval::scale(p.re, 2.0);
    acc[0] = interval::add_unless_zero(acc[0], even);
    Enclosure odd = interval::neg(interval::mul_unless_zero(interval::scale(p.im, 2.0), row[0]));
    acc[1] = interval::add_unless_zero(acc[1], odd);
    for (std::size_t n = 2; n < 24; n += 2) {
        chain_step(even, row[n - 1], acc[n]);
        chain_step(odd, row[n], acc[n + 1]);
    }
    chain_step(even, row[23], acc[24]);
}

void detail::harmonic_terms_stepwise(ComplexPoint c, const ComplexBox& z, const HarmonicRow& row, TaylorTerms& acc) {
    const ComplexBox p = complex_box::mul_point(c, z);
    std::array<Enclosure, 2> chain;
    chain[0] = interval::scale(p.re, 2.0);
    acc[0] = interval::add_unless_zero(acc[0], chain[0]);
    chain[1] = interval::neg(interval::mul_unless_zero(interval::scale(p.im, 2.0), row[0]));
    acc[1] = interval::add_unless_zero(acc[1], chain[1]);
    for (std::size_t n = 2; n < acc.size(); ++n) {
        Enclosure& state = chain[n % 2];
        state = interval::neg(interval::mul_unless_zero(state, row[n - 1]));
        acc[n] = interval::add_unless_zero(acc[n], state);
    }
}

}  // namespace periodic

}  // namespace velmora::dsp
