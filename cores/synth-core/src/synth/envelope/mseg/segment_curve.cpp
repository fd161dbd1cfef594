#include "velmora/synth/envelope/segment_curve.hpp"

#include <array>
#include <bit>
#include <span>
#include <cmath>
#include <limits>

namespace velmora::synth::envelope {
namespace {

using DD = DoubleDouble;

constexpr double direct_limit = 0x1p-8;
constexpr int scale_exponent = 512;
// A scaled magnitude at or below this is subnormal once scaled back.
constexpr double subnormal_scaled = 0x1p-510;
constexpr int subnormal_grid_exponent = -1074 + scale_exponent;  // the grid step, scaled

DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

DD two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

DD add(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

DD add(DD a, double b) {
    DD s = two_sum(a.hi, b);
    s.lo += a.lo;
    return quick_two_sum(s.hi, s.lo);
}

DD mul(DD a, DD b) {
    DD p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quick_two_sum(p.hi, p.lo);
}

DD mul(DD a, double b) {
    DD p = two_prod(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

// One quotient and two correction steps.
DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    const double q3 = r.hi / b.hi;
    const DD q = quick_two_sum(q1, q2);
    return add(q, q3);
}

DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

DD from(double a) { return {a, 0.0}; }

int sign(double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; }

// The sign of an exact sum of doubles, kept as a nonoverlapping expansion (each two-sum's
// error stays); its largest component carries the sign.
int exact_sign(std::span<const double> terms) {
    std::array<double, 16> e{};
    std::size_t len = 0;
    for (const double x : terms) {
        double q = x;
        std::size_t out = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const DD r = two_sum(q, e[i]);
            q = r.hi;
            if (r.lo != 0.0) e[out++] = r.lo;
        }
        if (q != 0.0) e[out++] = q;
        len = out;
    }
    return len == 0 ? 0 : sign(e[len - 1]);
}

// A rounding of a scaled value: the grid point nearest the approximation, and the neighbour
// on the approximation's side with the midpoint between them (as c + half).
struct Bracket {
    double nearest = 0.0;
    double neighbour = 0.0;
    double half = 0.0;  // signed: towards the neighbour
    bool on_grid = true;
    bool subnormal = false;
    bool clear = true;  // far enough from the midpoint for the approximation to decide
};

// `scale` bounds the magnitudes the approximation was formed from; its error stays below
// scale × 2^-95.
Bracket bracket(DD x, double scale = 0.0) {
    Bracket b;
    const double margin = std::fabs(scale) * 0x1p-95;
    if (std::fabs(x.hi) <= subnormal_scaled) {
        // In units of the subnormal grid the value is below 2^52: floor and the remainder are exact.
        b.subnormal = true;
        const double hu = std::ldexp(x.hi, -subnormal_grid_exponent);
        const double lu = std::ldexp(x.lo, -subnormal_grid_exponent);
        const double floor_u = std::floor(hu);
        const double rem = hu - floor_u;
        const double half = rem - 0.5;
        const int above_half = half != 0.0 ? sign(half) : sign(lu);
        const double n = above_half > 0 ? floor_u + 1.0 : floor_u;
        const int side = sign((hu - n) + lu);
        b.nearest = std::ldexp(n, subnormal_grid_exponent);
        b.on_grid = side == 0;
        b.neighbour = std::ldexp(n + side, subnormal_grid_exponent);
        b.half = std::ldexp(0.5 * side, subnormal_grid_exponent);
        b.clear = 0.5 - std::fabs((hu - n) + lu) > std::ldexp(margin, -subnormal_grid_exponent);
        return b;
    }
    b.nearest = x.hi;
    b.on_grid = x.lo == 0.0;
    if (!b.on_grid) {
        b.neighbour = std::nextafter(x.hi, x.lo > 0.0 ? std::numeric_limits<double>::infinity()
                                                       : -std::numeric_limits<double>::infinity());
        b.half = 0.5 * (b.neighbour - x.hi);
        b.clear = std::fabs(b.half) - std::fabs(x.lo) > margin;
    }
    return b;
}

bool even(const Bracket& b, double v) {
    if (b.subnormal) return std::fmod(std::ldexp(v, -subnormal_grid_exponent), 2.0) == 0.0;
    return (std::bit_cast<std::uint64_t>(v) & 1u) == 0;
}

// The nearest double of a scaled double-double, scaled back (ties to even).
double round_scaled(DD x) {
    const Bracket b = bracket(x);
    return std::ldexp(b.nearest, -scale_exponent);
}

}  // namespace

SegmentCurve SegmentCurve::plan(double start, double target, std::uint64_t samples, double curvature) noexcept {
    SegmentCurve c;
    c.start = start;
    c.target = target;
    c.length = samples == 0 ? 1 : samples;
    c.curvature = curvature;
    const double n = static_cast<double>(c.length);
    const double k = curvature;
    const double d = k / n;
    c.growth = std::expm1(d);
    const double e = k != 0.0 ? std::expm1(k) / k : 1.0;
    const double p = d != 0.0 ? std::expm1(d) / d : 1.0;
    c.increment = ((1.0 / n) * p) / e;
    if (k != 0.0 && std::fabs(k) <= direct_limit) {
        // E(k) = sum k^j / (j + 1)!, S_j = sum over i >= j of k^i / (i + 2)!, c_j = S_j / E(k).
        std::array<DD, 14> powers_over{};  // k^j / (j + 1)!
        std::array<DD, 12> tail{};         // k^i / (i + 2)!
        DD power = from(1.0);
        DD factorial = from(1.0);
        for (int j = 0; j < 14; ++j) {
            factorial = mul(factorial, static_cast<double>(j + 1));  // (j + 1)!
            powers_over[j] = div(power, factorial);
            if (j < 12) tail[j] = div(power, mul(factorial, static_cast<double>(j + 2)));
            power = mul(power, k);
        }
        DD big_e = from(0.0);
        for (int j = 13; j >= 0; --j) big_e = add(big_e, powers_over[j]);
        DD s = from(0.0);
        for (int j = 11; j >= 0; --j) {
            s = add(s, tail[j]);
            c.coefficients[j] = div(s, big_e);
        }
    }
    return c;
}

bool SegmentCurve::direct() const noexcept { return std::fabs(curvature) <= direct_limit; }

double SegmentCurve::direct_value(std::uint64_t m) const noexcept {
    if (m >= length) return target;
    if (std::bit_cast<std::uint64_t>(start) == std::bit_cast<std::uint64_t>(target)) return target;
    const double s = std::ldexp(start, scale_exponent);
    const double t = std::ldexp(target, scale_exponent);
    const double n = static_cast<double>(length);
    const double mm = static_cast<double>(m);
    const double rest = static_cast<double>(length - m);
    const DD sr = two_prod(s, rest);
    const DD tm = two_prod(t, mm);
    const DD line = div(add(sr, tm), n);
    DD correction;
    if (curvature != 0.0) {
        const DD q = div(from(mm), n);
        const DD one_minus_q = div(from(rest), n);
        DD poly = coefficients[11];
        for (int j = 10; j >= 0; --j) poly = add(coefficients[j], mul(q, poly));
        const DD span = two_sum(t, -s);
        correction = neg(mul(mul(mul(mul(span, curvature), q), one_minus_q), poly));
    }
    const DD sum = add(line, correction);
    const Bracket b = bracket(sum, std::fmax(std::fmax(std::fabs(s), std::fabs(t)), std::fabs(sum.hi)));
    if (b.on_grid || b.clear) return std::ldexp(b.nearest, -scale_exponent);
    // Which side of the midpoint the line (exact) plus the correction lies, times N.
    const DD ch = two_prod(correction.hi, n);
    const DD cl = two_prod(correction.lo, n);
    const DD mid = two_prod(b.nearest, n);
    const double terms[] = {sr.lo, tm.lo, ch.lo, cl.lo, -mid.lo, -(b.half * n), cl.hi, ch.hi, sr.hi, tm.hi, -mid.hi};
    const int beyond = exact_sign(terms) * sign(b.half);
    double r = b.nearest;
    if (beyond > 0) {
        r = b.neighbour;
    } else if (beyond == 0) {
        // Exactly halfway: a bent segment goes to the side of its true curve, a straight one
        // to the even neighbour.
        const int toward = curvature != 0.0 ? -sign(curvature) * sign(target - start) : 0;
        if (toward != 0) r = toward > 0 ? std::fmax(b.nearest, b.neighbour) : std::fmin(b.nearest, b.neighbour);
        else if (!even(b, b.nearest)) r = b.neighbour;
    }
    return std::ldexp(r, -scale_exponent);
}

double SegmentCurve::next() noexcept {
    if (taken != std::numeric_limits<std::uint64_t>::max()) ++taken;
    if (taken >= length) return target;
    if (std::bit_cast<std::uint64_t>(start) == std::bit_cast<std::uint64_t>(target)) return target;
    if (direct()) return direct_value(taken);
    progress = add(add(progress, mul(progress, growth)), increment);
    if (progress.hi > 1.0 || (progress.hi == 1.0 && progress.lo >= 0.0)) return target;
    if (progress.hi < 0.0 || (progress.hi == 0.0 && progress.lo <= 0.0)) return start;
    const double s = std::ldexp(start, scale_exponent);
    const double t = std::ldexp(target, scale_exponent);
    return round_scaled(add(mul(progress, two_sum(t, -s)), s));
}

}  // namespace velmora::synth::envelope
