#include <cstdint>
#include <limits>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/periodic.hpp"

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

// Divisors of the recurrence: i·(i − 1) for the sine and (i − 1)·(i − 2) for the cosine term.
constexpr int series_steps = 15;

// A new term or remainder must be finite and ordered.
Enclosure checked_term(Enclosure t) {
    if (!is_finite_ordered(t)) {
        detail::stop_broken("sine or cosine series term is not a finite ordered enclosure");
    }
    return t;
}

}  // namespace

Enclosure two_pi() {
    const Enclosure pi = interval::pi();
    return {step_down(2.0 * pi.lower), step_up(2.0 * pi.upper)};
}

SineCosine sin_cos_series(Enclosure theta) {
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
    square = interval::clamp(square, 0.0, 1.0);

    Enclosure sine_sum = theta;
    Enclosure sine_term = theta;
    Enclosure cosine_sum{1.0, 1.0};
    Enclosure cosine_term{1.0, 1.0};
    for (int step = 0; step < series_steps; ++step) {
        const int i = 3 + 2 * step;
        const auto sine_divisor = static_cast<double>(i * (i - 1));
        const auto cosine_divisor = static_cast<double>((i - 1) * (i - 2));
        sine_term = checked_term(interval::div(interval::mul(sine_term, square), {sine_divisor, sine_divisor}));
        cosine_term = checked_term(interval::div(interval::mul(cosine_term, square), {cosine_divisor, cosine_divisor}));
        sine_sum = interval::sub(sine_sum, sine_term);
        cosine_sum = interval::sub(cosine_sum, cosine_term);
        sine_term = interval::neg_finite(sine_term);
        cosine_term = interval::neg_finite(cosine_term);
    }
    // The first omitted terms, θ^33/33! and θ^32/32!, bound what the 16 terms leave out.
    const Enclosure sine_rest = checked_term(interval::div(interval::mul(sine_term, square), {1056.0, 1056.0}));
    const Enclosure cosine_rest = checked_term(interval::div(interval::mul(cosine_term, square), {992.0, 992.0}));
    const double n = interval::magnitude(sine_rest);
    const double p = interval::magnitude(cosine_rest);
    if (!(n >= 0.0) || !(p >= 0.0)) {
        detail::stop_broken("sine or cosine series remainder is not a non-negative number");
    }
    return {interval::clamp(interval::portable::widen_sum(sine_sum.lower - n, sine_sum.upper + n), -1.0, 1.0),
            interval::clamp(interval::portable::widen_sum(cosine_sum.lower - p, cosine_sum.upper + p), -1.0, 1.0)};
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
        detail::stop_broken("quarter rotation outside 0 ... 3");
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
