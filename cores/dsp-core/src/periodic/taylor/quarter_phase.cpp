#include <cstdint>
#include <limits>

#include "periodic/taylor/stepwise.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/periodic.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::dsp::periodic {

namespace {

using interval::step_down;
using interval::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();

bool is_finite(double x) { return x > -inf && x < inf; }

bool is_finite_ordered(Enclosure e) { return is_finite(e.lower) && is_finite(e.upper) && e.lower <= e.upper; }

// trunc(x), exact, without a library call: from 2^52 on every double is an integer.
double truncate(double x) {
    constexpr double integral = 0x1.0p52;
    if (!(x > -integral && x < integral)) {
        return x;
    }
    return static_cast<double>(static_cast<std::int64_t>(x));
}

// round(x) with halves away from zero, saturated to 32 bits (NaN to 0).
std::int32_t round_saturated(double x) {
    if (x != x) {
        return 0;
    }
    if (x <= -0x1.0p31) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (x >= 0x1.0p31 - 1.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    const double whole = truncate(x);
    const double fraction = x - whole;  // exact
    auto m = static_cast<std::int32_t>(whole);
    if (fraction >= 0.5) {
        ++m;
    } else if (fraction <= -0.5) {
        --m;
    }
    return m;
}

// The quarter-turn values: sin and cos of q·π/2.
constexpr std::array<double, 4> quarter_sine = {0.0, 1.0, 0.0, -1.0};
constexpr std::array<double, 4> quarter_cosine = {1.0, 0.0, -1.0, 0.0};

constexpr int series_steps = 15;

// A new term or remainder must be finite and ordered.
Enclosure checked_term(Enclosure t) {
    if (!is_finite_ordered(t)) {
        ::velmora::dsp::detail::stop_broken("sine or cosine series term is not a finite ordered enclosure");
    }
    return t;
}

// θ² from the magnitude range of θ, clamped into [0, 1].
Enclosure angle_square(Enclosure theta) {
    double mig = 0.0;
    double mag = 0.0;
    if (theta.lower >= 0.0) {
        mig = theta.lower;
        mag = theta.upper;
    } else if (theta.upper <= 0.0) {
        mig = -theta.upper;
        mag = -theta.lower;
    } else {
        mag = -theta.lower > theta.upper ? -theta.lower : theta.upper;
    }
    Enclosure square = interval::whole_line();
    {
        const double p0 = mig * mig;
        const double p1 = mag * mig;
        const double p2 = mag * mag;
        if (p0 == p0 && p1 == p1 && p2 == p2) {
            double lo = p0 < p1 ? p0 : p1;
            double hi = p0 < p1 ? p1 : p0;
            lo = p2 < lo ? p2 : lo;
            hi = p2 > hi ? p2 : hi;
            square = {step_down(lo), step_up(hi)};
        }
    }
    return interval::clamp(square, 0.0, 1.0);
}

// The remainders added to the sums, then the clamp to [−1, 1]; an inverted sum is the whole line.
SineCosine finish_series(Enclosure sine_sum, double n, Enclosure cosine_sum, double p) {
    if (!(n >= 0.0) || !(p >= 0.0)) {
        ::velmora::dsp::detail::stop_broken("sine or cosine series remainder is not a non-negative number");
    }
    return {interval::clamp(interval::portable::widen_sum(sine_sum.lower - n, sine_sum.upper + n), -1.0, 1.0),
            interval::clamp(interval::portable::widen_sum(cosine_sum.lower - p, cosine_sum.upper + p), -1.0, 1.0)};
}

// Divisors of the recurrence for i = 3, 5, …, 31: i·(i − 1) for the sine term and (i − 1)·(i − 2)
// for the cosine term.
constexpr std::array<double, series_steps> sine_divisors = {6,   20,  42,  72,  110, 156, 210, 272,
                                                            342, 420, 506, 600, 702, 812, 930};
constexpr std::array<double, series_steps> cosine_divisors = {2,   12,  30,  56,  90,  132, 182, 240,
                                                              306, 380, 462, 552, 650, 756, 870};

#if defined(__SSE2__)
// Both lanes strictly between 0 and +inf.
inline __m128d positive_finite(__m128d x) {
    return _mm_and_pd(_mm_cmpgt_pd(x, _mm_setzero_pd()),
                      _mm_cmplt_pd(x, _mm_set1_pd(std::numeric_limits<double>::infinity())));
}

// One outward step of a {lower, upper} pair whose bounds are positive and finite: the bit
// pattern minus one below and plus one above, which is what step_down and step_up do there.
inline __m128d widen_positive(__m128d x) {
    return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(x), _mm_set_epi64x(1, -1)));
}

// div(mul(E, θ²), [d, d]) for E and θ² = [q0, q1] with positive bounds: the smallest of the four
// products is E.lo·q0 and the largest E.hi·q1, and the quotients by d > 0 keep their order, so
// the hulls are single products. `ok` loses a lane whenever a bound leaves (0, inf), where these
// shortcuts would not match the general operations.
inline __m128d positive_term(__m128d e, __m128d square, double d, __m128d& ok) {
    const __m128d product = _mm_mul_pd(e, square);
    ok = _mm_and_pd(ok, positive_finite(product));
    const __m128d quotient = _mm_div_pd(widen_positive(product), _mm_set1_pd(d));
    ok = _mm_and_pd(ok, positive_finite(quotient));
    return widen_positive(quotient);
}

inline Enclosure to_enclosure(__m128d v) {
    Enclosure e;
    _mm_store_sd(&e.lower, v);
    _mm_storeh_pd(&e.upper, v);
    return e;
}

// add(sum, term) or sub(sum, term) with positive ordered operands. While the raw bounds stay in
// (0, inf) they are ordered (rounding is monotone) and the outward step is the bit pattern ∓1,
// exactly as in the general operations.
inline __m128d positive_sum(__m128d sum, __m128d term, bool subtract, __m128d& ok) {
    const __m128d raw = subtract ? _mm_sub_pd(sum, _mm_shuffle_pd(term, term, 1)) : _mm_add_pd(sum, term);
    ok = _mm_and_pd(ok, positive_finite(raw));
    return widen_positive(raw);
}

// The series for 0 < θ.lo <= θ.hi: every sine term then has positive bounds, and so has every
// cosine term. The terms are kept unnegated: −x times, divided by and stepped like x gives
// exactly the mirrored bits, and subtracting −x is adding x, so the sums get the bits of the
// stepwise form. None when a bound leaves (0, inf), where these shortcuts would not hold.
std::optional<SineCosine> positive_series(Enclosure theta, Enclosure square) {
    const __m128d q = _mm_set_pd(square.upper, square.lower);
    __m128d sine_term = _mm_set_pd(theta.upper, theta.lower);
    __m128d cosine_term = _mm_set1_pd(1.0);
    __m128d ok = positive_finite(sine_term);
    __m128d sine_sum = sine_term;
    __m128d cosine_sum = cosine_term;
    for (int step = 0; step < series_steps; ++step) {
        sine_term = positive_term(sine_term, q, sine_divisors[step], ok);
        cosine_term = positive_term(cosine_term, q, cosine_divisors[step], ok);
        // Even steps subtract the term, odd ones subtract its negation.
        const bool subtract = step % 2 == 0;
        sine_sum = positive_sum(sine_sum, sine_term, subtract, ok);
        cosine_sum = positive_sum(cosine_sum, cosine_term, subtract, ok);
    }
    const Enclosure sine_rest = to_enclosure(positive_term(sine_term, q, 1056.0, ok));
    const Enclosure cosine_rest = to_enclosure(positive_term(cosine_term, q, 992.0, ok));
    if (_mm_movemask_pd(ok) != 3) {
        return std::nullopt;
    }
    return finish_series(to_enclosure(sine_sum), sine_rest.upper, to_enclosure(cosine_sum), cosine_rest.upper);
}
#endif

}  // namespace

Enclosure two_pi() {
    const Enclosure pi = interval::pi();
    return {step_down(2.0 * pi.lower), step_up(2.0 * pi.upper)};
}

SineCosine detail::sin_cos_series_stepwise(Enclosure theta) {
    const Enclosure square = angle_square(theta);
    Enclosure sine_sum = theta;
    Enclosure sine_term = theta;
    Enclosure cosine_sum{1.0, 1.0};
    Enclosure cosine_term{1.0, 1.0};
    for (int step = 0; step < series_steps; ++step) {
        const double sd = sine_divisors[step];
        const double cd = cosine_divisors[step];
        sine_term = checked_term(interval::div(interval::mul(sine_term, square), {sd, sd}));
        cosine_term = checked_term(interval::div(interval::mul(cosine_term, square), {cd, cd}));
        sine_sum = interval::sub(sine_sum, sine_term);
        cosine_sum = interval::sub(cosine_sum, cosine_term);
        sine_term = interval::neg_finite(sine_term);
        cosine_term = interval::neg_finite(cosine_term);
    }
    // The first omitted terms, θ^33/33! and θ^32/32!, bound what the 16 terms leave out.
    const Enclosure sine_rest = checked_term(interval::div(interval::mul(sine_term, square), {1056.0, 1056.0}));
    const Enclosure cosine_rest = checked_term(interval::div(interval::mul(cosine_term, square), {992.0, 992.0}));
    return finish_series(sine_sum, interval::magnitude(sine_rest), cosine_sum, interval::magnitude(cosine_rest));
}

// The stepwise form is mirror-symmetric: for θ below zero the sine is the mirror of the sine of
// −θ and the cosine is that of −θ, bit for bit.
SineCosine sin_cos_series(Enclosure theta) {
#if defined(__SSE2__)
    const bool negative = theta.upper < 0.0;
    const Enclosure magnitude = negative ? Enclosure{-theta.upper, -theta.lower} : theta;
    if (magnitude.lower > 0.0 && magnitude.lower <= magnitude.upper) {
        if (const std::optional<SineCosine> s = positive_series(magnitude, angle_square(magnitude))) {
            return negative ? SineCosine{{-s->sine.upper, -s->sine.lower}, s->cosine} : *s;
        }
    }
#endif
    return detail::sin_cos_series_stepwise(theta);
}

SineCosine rotate_quarter(Enclosure sine, Enclosure cosine, unsigned quadrant) {
    switch (quadrant) {
    case 0:
        return {sine, cosine};
    case 1:
        return {cosine, interval::neg_finite(sine)};
    case 2:
        return {interval::neg_finite(sine), interval::neg_finite(cosine)};
    case 3:
        return {interval::neg_finite(cosine), sine};
    default:
        ::velmora::dsp::detail::stop_broken("quarter rotation outside 0 ... 3");
    }
}

std::optional<SineCosine> quarter_phase_eval(double a, double b) {
    if (!is_finite(a) || !is_finite(b)) {
        return std::nullopt;
    }
    // h keeps the sign of a; m·0.25 is the nearest quarter, and h − m·0.25 is exact.
    const double h = a - truncate(a);
    const std::int32_t m = round_saturated(4.0 * h);
    const auto quadrant = static_cast<unsigned>(m) & 3u;
    const double r = h - static_cast<double>(m) * 0.25;
    SineCosine at_a;
    if (r == 0.0) {
        at_a = {{quarter_sine[quadrant], quarter_sine[quadrant]}, {quarter_cosine[quadrant], quarter_cosine[quadrant]}};
    } else {
        const Enclosure theta = interval::mul({step_down(r), step_up(r)}, two_pi());
        const SineCosine reduced = sin_cos_series(theta);
        at_a = rotate_quarter(reduced.sine, reduced.cosine, quadrant);
    }
    if (a == b) {
        return at_a;
    }
    const double w = step_up(b - a);
    if (!is_finite(w) || w >= 0.25) {
        return SineCosine{{-1.0, 1.0}, {-1.0, 1.0}};
    }
    // 2π·w bounds the change of sin(2πx) and cos(2πx) over the interval.
    const Enclosure tau = two_pi();
    const double low = w * tau.lower;
    const double high = w * tau.upper;
    const double d = step_up(low > high ? low : high);
    if (!is_finite(d) || d < 0.0) {  // -0.0 passes
        return std::nullopt;
    }
    const Enclosure spread{-d, d};
    return SineCosine{interval::clamp(interval::add(at_a.sine, spread), -1.0, 1.0),
                      interval::clamp(interval::add(at_a.cosine, spread), -1.0, 1.0)};
}

}  // namespace velmora::dsp::periodic
