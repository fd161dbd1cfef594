/*
 * Bounds what g(h(z)), multiplied by one to three weight series, contributes from z^24 upward for
 * |z| ≤ a. shift_cell_polynomial recentres a degree-7 polynomial at α, giving a series of the type
 * that tail_bound takes as g. tail_bound first settles the cases that have no such powers, then
 * reduces the coefficients to magnitudes, scans powers of two for promising radii and keeps the
 * smallest bound that tail_bound_at_radius returns. The scan may round freely because a poor
 * radius only loosens the result, while the bound itself comes from outward-rounded intervals.
 */
#include "velmora/dsp/cell_taylor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::dsp::cell_taylor {

namespace iv = interval;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double top_radius = 1073741824.0;  // 2^30

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

template <std::size_t N>
bool all_finite(const std::array<Enclosure, N>& s) {
    return std::all_of(s.begin(), s.end(), finite);
}

template <std::size_t N>
std::size_t degree(const std::array<Enclosure, N>& s) {
    // The test precedes the decrement, so k runs from N-1 down to 1. An enclosure that merely
    // contains zero counts as nonzero, so the degree may be overstated but not understated.
    for (std::size_t k = N; k-- > 1;) {
        if (!iv::is_exact_zero(s[k])) return k;
    }
    return 0;
}

template <std::size_t N>
bool all_zero(const std::array<Enclosure, N>& s) {
    return std::all_of(s.begin(), s.end(), [](Enclosure e) { return iv::is_exact_zero(e); });
}

// Σ m_k z^k and its derivative in plain binary64: they only steer the radius scan.
template <std::size_t N>
double majorant(const std::array<double, N>& m, double z) {
    double acc = 0.0;
    for (std::size_t k = N; k-- > 0;) acc = acc * z + m[k];
    return acc;
}

template <std::size_t N>
double majorant_slope(const std::array<double, N>& m, double z) {
    double acc = 0.0;
    // For m = {0, 0, 3} and z = 2 the steps give 6 and then 12, the slope of 3z² at 2.
    for (std::size_t k = N; k-- > 1;) acc = acc * z + static_cast<double>(k) * m[k];
    return acc;
}

// The majorant by outward Horner, zero-aware, at an interval argument.
template <std::size_t N>
Enclosure majorant_enclosure(const std::array<double, N>& m, Enclosure z) {
    Enclosure acc{0.0, 0.0};
    for (std::size_t k = N; k-- > 0;) acc = iv::add_unless_zero(iv::mul_unless_zero(acc, z), iv::point(m[k]));
    return acc;
}

template <std::size_t N>
std::array<double, N> magnitudes_of(const std::array<Enclosure, N>& s) {
    std::array<double, N> m{};
    for (std::size_t k = 0; k < N; ++k) m[k] = iv::magnitude(s[k]);
    return m;
}

}  // namespace

Enclosure interval_power24(Enclosure x) noexcept { return cauchy::interval_power(x, 24); }

std::optional<ShiftedCell> shift_cell_polynomial(const CellPolynomial& p, Enclosure alpha) noexcept {
    if (!std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); }) || !finite(alpha) ||
        !(alpha.lower >= 0.0) || !(alpha.upper <= 1.0)) {
        return std::nullopt;
    }
    // S(y) ← p_k + (α + y)·S(y), from p_7 down.
    ShiftedCell s{};
    s[0] = iv::point(p[7]);
    // With α exactly zero the steps become copies, so the coefficients stay unwidened points.
    const bool at_zero = iv::is_exact_zero(alpha);
    for (std::size_t k = 7; k-- > 0;) {
        // Multiplying by y moves the leading coefficient up unchanged. The others go from high
        // index to low because s[j] needs the old s[j - 1]. In the first pass k = 6 and top = 1:
        // s[1] becomes p_7, the inner loop is skipped and s[0] becomes α·p_7 + p_6.
        const std::size_t top = 7 - k;
        s[top] = s[top - 1];
        for (std::size_t j = top - 1; j >= 1; --j) {
            s[j] = at_zero ? s[j - 1] : iv::add_unless_zero(iv::mul_unless_zero(alpha, s[j]), s[j - 1]);
        }
        s[0] = at_zero ? iv::point(p[k]) : iv::add_unless_zero(iv::mul_unless_zero(alpha, s[0]), iv::point(p[k]));
    }
    if (!all_finite(s)) return std::nullopt;
    return s;
}

// Gives a power of two above a, and at least 1, since the tail needs a/ρ < 1. For a = 3 it returns
// 4; a = 1 gives 2 because the loop also doubles on equality. NaN fails the first test.
std::optional<double> start_radius(double a) noexcept {
    if (!(a < top_radius)) return std::nullopt;
    if (a < 1.0) return 1.0;
    double r = 1.0;
    while (r <= a && r < top_radius) r *= 2.0;
    return r;
}

// Cauchy's estimate bounds the k-th coefficient of the product by M/ρ^k, with M the majorant at ρ.
// Summing M·(a/ρ)^k from k = 24 gives M·q^24/(1 − q), where q = a/ρ. For a = 1 and ρ = 2 the
// factor is 2^-24/0.5 = 2^-23 before widening.
std::optional<double> tail_bound_at_radius(const std::array<double, 8>& g, const std::array<double, 20>& h,
                                           std::span<const std::array<double, 20>> weights, double a, double rho,
                                           TailPowerCache* cache) noexcept {
    const Enclosure q = iv::div(iv::point(a), iv::point(rho));
    // Outward rounding can lift q.upper to 1 even when a < ρ, and the geometric sum would then
    // have no finite bound. The negated comparison also rejects NaN.
    if (!std::isfinite(q.lower) || !(q.upper < 1.0)) return std::nullopt;
    const Enclosure d = iv::sub(Enclosure{1.0, 1.0}, q);
    if (!(d.lower > 0.0)) return std::nullopt;
    const bool cached = cache != nullptr && a > 0.0 && std::isfinite(a) && cauchy::cached_radius_exponent(rho) >= 0 && rho > a;
    const Enclosure p = cached ? cache->power(a, rho, q) : interval_power24(q);
    const Enclosure r = iv::point(rho);
    const Enclosure big_a = majorant_enclosure(h, r);
    const Enclosure big_b = majorant_enclosure(g, big_a);
    Enclosure big_c{1.0, 1.0};
    for (std::size_t j = 0; j < weights.size(); ++j) {
        const Enclosure mj = majorant_enclosure(weights[j], r);
        // The first weight replaces the initial 1 instead of multiplying it, which avoids one
        // widening step.
        big_c = j == 0 ? mj : iv::mul_unless_zero(big_c, mj);
    }
    const Enclosure t = iv::div(p, d);
    const Enclosure product = iv::mul_unless_zero(iv::mul_unless_zero(big_b, t), big_c);
    if (!finite(q) || !finite(big_a) || !finite(big_b) || !finite(big_c) || !std::isfinite(product.lower) ||
        !std::isfinite(product.upper) || product.upper < 0.0) {
        return std::nullopt;
    }
    return product.upper;
}

// present is set to 1 only once a bound is established, so callers must test it before they use
// bound.
CellTaylorBound tail_bound(const ShiftedCell& g, const Series20& h, std::span<const Series20> weights, double a,
                           TailPowerCache* cache) noexcept {
    CellTaylorBound result;
    if (!all_finite(g) || !all_finite(h) || weights.empty() || weights.size() > 3) return result;
    if (!std::all_of(weights.begin(), weights.end(), [](const Series20& w) { return all_finite(w); })) return result;
    if (!(h[0].lower == 0.0 && h[0].upper == 0.0)) return result;
    if (!(a > 0.0) || !std::isfinite(a)) return result;

    std::size_t weight_degrees = 0;
    bool zero_weight = false;
    for (const Series20& w : weights) {
        weight_degrees += degree(w);
        zero_weight = zero_weight || all_zero(w);
    }
    // The degree of the product is at most deg g · deg h plus the weight degrees. With 7, 3 and
    // weights adding 2 that is 23, so no term reaches z^24; weights adding 3 make 24 and the
    // search goes on.
    if (all_zero(g) || zero_weight || degree(g) * degree(h) + weight_degrees <= 23) {
        result.present = 1;
        return result;
    }

    const std::array<double, 8> mg = magnitudes_of(g);
    const std::array<double, 20> mh = magnitudes_of(h);
    std::array<std::array<double, 20>, 3> mw{};
    for (std::size_t j = 0; j < weights.size(); ++j) mw[j] = magnitudes_of(weights[j]);
    const std::span<const std::array<double, 20>> mws(mw.data(), weights.size());

    const auto start = start_radius(a);
    if (!start) return result;
    const double r0 = *start;
    // The growth scan: E = d log M / d log z at z = 2ρ; M(ρ)/ρ^24 stops falling once E passes 24.
    double rho = r0;
    while (rho < top_radius) {
        const double z = 2.0 * rho;
        const double mhz = majorant(mh, z);
        const double v = mhz;
        const double mgv = majorant(mg, v);
        // By the chain rule the growth exponent of g(h(z)) is that of h at z times that of g at
        // h(z); a pure power z^k has exponent k. A zero majorant counts as 0, which avoids
        // dividing by it.
        double e = mhz > 0.0 && mgv > 0.0 ? (z * majorant_slope(mh, z) / mhz) * (v * majorant_slope(mg, v) / mgv) : 0.0;
        for (const auto& w : mws) {
            const double mj = majorant(w, z);
            if (mj > 0.0) e += z * majorant_slope(w, z) / mj;
        }
        // Breaking before the assignment leaves rho at the last radius that passed, or at r0.
        if (!std::isfinite(mhz) || !std::isfinite(mgv) || !std::isfinite(e) || e > 24.0) break;
        rho = z;
    }
    const double half = std::max(r0, rho / 2.0);
    const std::array<double, 5> candidates = {r0, half != half ? r0 : half, rho, std::min(2.0 * rho, top_radius),
                                              std::min(4.0 * rho, top_radius)};
    double best = inf;
    bool found = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Clamping makes candidates coincide: r0 = rho = 2 gives 2, 2, 2, 4, 8, and skipping
        // repeats leaves three evaluations.
        if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i), candidates[i]) !=
            candidates.begin() + static_cast<std::ptrdiff_t>(i)) {
            continue;
        }
        ++result.radius_evaluations;
        if (const auto b = tail_bound_at_radius(mg, mh, mws, a, candidates[i], cache)) {
            // Each candidate's bound holds on its own, so the minimum holds too, and a radius
            // without a bound is passed over.
            best = found ? std::min(best, *b) : *b;
            found = true;
        }
    }
    if (found) {
        result.present = 1;
        result.bound = best;
    }
    return result;
}

}  // namespace velmora::dsp::cell_taylor
