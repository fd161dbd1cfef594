/*
 * Computes eight Bernstein-weighted moments of a degree-7 polynomial along a straight path, using
 * 8-point quadrature in plain doubles, then widens each by one shared error radius. evaluate_fast
 * screens its inputs and splits the endpoint enclosures into midpoints, which feed the sums, and
 * radii, which feed only the bound. The upward helpers round that bound up step by step, so it
 * must be complete before it widens a result. An absent result means no enclosure is given.
 */
#include "velmora/dsp/spectral_proof.hpp"

#include <cmath>

#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp {

namespace {

// Plain floating point, never fused: the bound below counts one rounding per operation.
constexpr std::array<double, 8> fast_nodes{
    0.019855071751231884, 0.10166676129318661, 0.23723379504183553, 0.40828267875217505,
    0.5917173212478248,   0.7627662049581644,  0.8983332387068134,  0.9801449282487681,
};
// Paired with fast_nodes by index and scaled to the unit interval, so they sum to about 1 and the
// length of the v range enters once, through len.
constexpr std::array<double, 8> fast_weights{
    0.05061426814518813, 0.11119051722668721, 0.15685332293894366, 0.181341891689181,
    0.181341891689181,   0.15685332293894366, 0.11119051722668721, 0.05061426814518813,
};

// The constants of the bound.
constexpr double two_m53 = 0x1p-53;
constexpr double above_two_m53 = 0x1.0000000000001p-53;
constexpr double above_two_m51 = 0x1.0000000000001p-51;
constexpr double two_m49 = 0x1p-49;
constexpr double two_m47 = 0x1p-47;
constexpr double above_two_m47 = 0x1.0000000000001p-47;

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// NaN fails here too. The order of the ends is not tested; midpoint_radius requires it.
bool finite_in_unit(Enclosure e) {
    return std::isfinite(e.lower) && std::isfinite(e.upper) && e.lower >= 0.0 && e.upper <= 1.0;
}

// The bound takes about twenty of these per cell; kept inline beside their callers.
[[gnu::always_inline]] inline double mul_upward(double x, double y) {
    // An exact zero stays zero instead of being stepped up, and zero times infinity gives zero
    // rather than NaN.
    if (x == 0.0 || y == 0.0) {
        return 0.0;
    }
    return interval::step_up(x * y);
}

[[gnu::always_inline]] inline double add_upward(double x, double y) {
    if (x == 0.0) {
        return y;
    }
    if (y == 0.0) {
        return x;
    }
    // The underflow floors are subnormal, and a subnormal operand costs the processor a slow
    // assist. Below half a unit of the other operand it cannot change the rounded sum, so the
    // result is that operand stepped up: the same bits without the subnormal addition.
    constexpr double tiny = 0x1p-1022;
    // Half a unit in the last place of 2^-960 is 2^-1013, well above any value below 2^-1022.
    constexpr double large = 0x1p-960;
    // Presumes nonnegative operands, since a negative one would also compare below tiny.
    if ((y < tiny && x >= large) || (x < tiny && y >= large)) {
        return interval::step_up(x > y ? x : y);
    }
    return interval::step_up(x + y);
}

}  // namespace

namespace interval {

MidpointRadius midpoint_radius(Enclosure e) {
    // Written as a negation so that a NaN end is caught as well.
    if (!(e.lower <= e.upper)) {
        ::velmora::dsp::detail::stop_broken("midpoint and radius of an enclosure that is not ordered");
    }
    // Halving before adding avoids overflow, but halving a subnormal can round: for both ends at
    // 2^-1074 the sum is 0, and the clamp restores the end.
    double mid = 0.5 * e.upper + 0.5 * e.lower;
    mid = mid < e.lower ? e.lower : (mid > e.upper ? e.upper : mid);
    // A point enclosure gets radius exactly 0; [0.25, 0.5] gives mid 0.375 and a radius just above
    // 0.125.
    const double left = mid == e.lower ? 0.0 : step_up(mid - e.lower);
    const double right = mid == e.upper ? 0.0 : step_up(e.upper - mid);
    return {mid, left > right ? left : right};
}

}  // namespace interval

namespace error_bound {

double mul_up(double x, double y) { return mul_upward(x, y); }

double add_up(double x, double y) { return add_upward(x, y); }

double argument_slack(double r) { return add_upward(add_upward(r, two_m53), above_two_m51); }

// s bounds the error of p at a node, from rounding and from bd times the argument slack. gamma is
// the relative error of the other factors and applies to bp + s, because the computed p may exceed
// bp by s. The last line adds the error in the length, sl * bp.
double moment_error(double bp, double bd, double su, double sv, double sl, double len) {
    const double s = add_upward(add_upward(mul_upward(two_m49, bp), 32.0 * eta), mul_upward(bd, su));
    const double u = add_upward(mul_upward(14.0, sv), above_two_m47);
    const double gamma = add_upward(u, mul_upward(add_upward(1.0, u), two_m47));
    const double q = add_upward(s, mul_upward(gamma, add_upward(bp, s)));
    return add_upward(add_upward(mul_upward(sl, bp), mul_upward(len, q)), 128.0 * eta);
}

}  // namespace error_bound

AffineMoments AffineMomentCell::evaluate_fast(CellBoundPair bounds, Enclosure u0e, Enclosure u1e, Enclosure v0e,
                                              Enclosure v1e) const {
    if (!std::isfinite(bounds.bp) || !std::isfinite(bounds.bd)) {
        return std::nullopt;
    }
    bool all_zero = true;
    for (double cj : c) {
        if (!std::isfinite(cj)) {
            return std::nullopt;
        }
        // The loop runs on after a nonzero coefficient, so a later infinity or NaN is still
        // refused.
        all_zero = all_zero && cj == 0.0;
    }
    if (!(finite_in_unit(u0e) && finite_in_unit(u1e) && finite_in_unit(v0e) && finite_in_unit(v1e)) ||
        !(v0e.lower <= v1e.upper)) {
        return std::nullopt;
    }
    const interval::MidpointRadius u0 = interval::midpoint_radius(u0e);
    const interval::MidpointRadius u1 = interval::midpoint_radius(u1e);
    const interval::MidpointRadius v0 = interval::midpoint_radius(v0e);
    const interval::MidpointRadius v1 = interval::midpoint_radius(v1e);
    // Overlapping enclosures can pass the test above with midpoints reversed: [0.4, 0.6] and [0.3,
    // 0.5] give 0.5 and 0.4. The bound needs len to be nonnegative.
    if (!(v0.mid <= v1.mid)) {
        return std::nullopt;
    }
    // Comes after the range checks, so a zero polynomial on a bad range is still refused;
    // otherwise the result is exact zeros without widening.
    if (all_zero) {
        return MomentRow{};
    }
    // One slack serves all nodes, because each argument lies between the two ends and moves no
    // more than the worse of them.
    const double su = error_bound::argument_slack(u0.rad > u1.rad ? u0.rad : u1.rad);
    const double sv = error_bound::argument_slack(v0.rad > v1.rad ? v0.rad : v1.rad);
    const double sl = add_upward(add_upward(v1.rad, v0.rad), above_two_m53);
    const double len = v1.mid - v0.mid;
    const double e = error_bound::moment_error(bounds.bp, bounds.bd, su, sv, sl, len);
    if (!std::isfinite(e)) {
        return std::nullopt;
    }
    const double du = u1.mid - u0.mid;
    std::array<double, 8> sums{};
    for (std::size_t i = 0; i < 8; ++i) {
        // du is negative on a backward path. The clamp removes a rounding excursion beyond [0, 1].
        const double x = clamp01(du * fast_nodes[i] + u0.mid);
        const double p = ((((((c[7] * x + c[6]) * x + c[5]) * x + c[4]) * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
        if (!std::isfinite(p)) {
            return std::nullopt;
        }
        const double s = clamp01(fast_nodes[i] * len + v0.mid);
        const double t = clamp01(1.0 - s);
        const double t3 = t * (t * t);
        const double t4 = t * t3;
        const double t6 = t * (t * t4);
        const double s3 = s * (s * s);
        const double s4 = s * s3;
        const double s6 = s * (s * s4);
        const double k = p * fast_weights[i];
        // Term k is binomial(7, k) * t^(7-k) * s^k, with coefficients 1, 7, 21, 35 and their
        // mirror. Regrouping the products changes the roundings that the bound has to cover.
        sums[0] += (t6 * t) * k;
        sums[1] += ((s * t6) * 7.0) * k;
        sums[2] += ((t * t4) * (s * s)) * 21.0 * k;
        sums[3] += (t4 * s3) * 35.0 * k;
        sums[4] += (t3 * s4) * 35.0 * k;
        sums[5] += ((s * s4) * (t * t)) * 21.0 * k;
        sums[6] += ((s6 * t) * 7.0) * k;
        sums[7] += (s6 * s) * k;
    }
    MomentRow out{};
    for (std::size_t k = 0; k < 8; ++k) {
        const double m = len * sums[k];
        // The subtraction and addition of e round too, hence the extra outward step.
        const Enclosure bound{interval::step_down(m - e), interval::step_up(m + e)};
        if (!(std::isfinite(bound.lower) && std::isfinite(bound.upper)) || bound.lower > bound.upper) {
            return std::nullopt;
        }
        out[k] = bound;
    }
    return out;
}

}  // namespace velmora::dsp
