/*
 * Supplies outward-rounded nodes and weights of the 16-point Gauss rule on a subinterval of [0,
 * 1], and enclosures of the eight Bernstein polynomials of degree 7 over such an interval. Both
 * calculations widen by directed rounding and then clamp to the range the true value must lie in,
 * which removes excess width without losing the value. Arguments outside the accepted range give
 * an empty result.
 */
#include "velmora/dsp/gauss16.hpp"

#include <cmath>

namespace velmora::dsp::gauss16 {

namespace {

// Rounded down and up from the roots of P16 found at 256 bits.
constexpr std::array<Enclosure, 16> node_table{{
    {0x1.5b4f66ca1e083p-8, 0x1.5b4f66ca1e084p-8},
    {0x1.c60a99e906503p-6, 0x1.c60a99e906504p-6},
    {0x1.132ff2bac6df4p-4, 0x1.132ff2bac6df5p-4},
    {0x1.f4ee8896e3652p-4, 0x1.f4ee8896e3653p-4},
    {0x1.874b732542e9p-3, 0x1.874b732542e91p-3},
    {0x1.157ed32de2c46p-2, 0x1.157ed32de2c47p-2},
    {0x1.6fd1a8cdee642p-2, 0x1.6fd1a8cdee643p-2},
    {0x1.cf5a853312acp-2, 0x1.cf5a853312ac1p-2},
    {0x1.1852bd6676a9fp-1, 0x1.1852bd6676aap-1},
    {0x1.48172b9908cdep-1, 0x1.48172b9908cdfp-1},
    {0x1.754096690e9dcp-1, 0x1.754096690e9ddp-1},
    {0x1.9e2d2336af45bp-1, 0x1.9e2d2336af45cp-1},
    {0x1.c1622eed23935p-1, 0x1.c1622eed23936p-1},
    {0x1.dd9a01a8a7241p-1, 0x1.dd9a01a8a7242p-1},
    {0x1.f1cfab30b7cd7p-1, 0x1.f1cfab30b7cd8p-1},
    {0x1.fd4961326bc3ep-1, 0x1.fd4961326bc3fp-1},
}};

// These weights belong to the unit interval and mirror about the middle, so rule() scales them by
// the width alone.
constexpr std::array<Enclosure, 16> weight_table{{
    {0x1.bcddab4b7c21p-7, 0x1.bcddab4b7c211p-7},
    {0x1.fdfb1a2c1265cp-6, 0x1.fdfb1a2c1265dp-6},
    {0x1.85c4ee79cc257p-5, 0x1.85c4ee79cc258p-5},
    {0x1.fe7af2bad3869p-5, 0x1.fe7af2bad386ap-5},
    {0x1.325f61bca3cbep-4, 0x1.325f61bca3cbfp-4},
    {0x1.5a6ebbb5a75fcp-4, 0x1.5a6ebbb5a75fdp-4},
    {0x1.75f8c77e0c00fp-4, 0x1.75f8c77e0c01p-4},
    {0x1.83feae80e4dfbp-4, 0x1.83feae80e4dfcp-4},
    {0x1.83feae80e4dfbp-4, 0x1.83feae80e4dfcp-4},
    {0x1.75f8c77e0c00fp-4, 0x1.75f8c77e0c01p-4},
    {0x1.5a6ebbb5a75fcp-4, 0x1.5a6ebbb5a75fdp-4},
    {0x1.325f61bca3cbep-4, 0x1.325f61bca3cbfp-4},
    {0x1.fe7af2bad3869p-5, 0x1.fe7af2bad386ap-5},
    {0x1.85c4ee79cc257p-5, 0x1.85c4ee79cc258p-5},
    {0x1.fdfb1a2c1265cp-6, 0x1.fdfb1a2c1265dp-6},
    {0x1.bcddab4b7c21p-7, 0x1.bcddab4b7c211p-7},
}};

constexpr std::array<double, 8> binomial7{1.0, 7.0, 21.0, 35.0, 35.0, 21.0, 7.0, 1.0};

// Works for whatever range is passed, not just [0, 1]. Since fmax ignores a NaN operand, a NaN x
// comes out as low.
double clamp01(double x, double low, double high) { return std::fmin(high, std::fmax(low, x)); }

Enclosure clamp_bounds(Enclosure e, double low, double high) {
    return {clamp01(e.lower, low, high), clamp01(e.upper, low, high)};
}

Enclosure stored(const std::array<Enclosure, 16>& table, unsigned index) {
    const Enclosure e = table[index];
    if (!(std::isfinite(e.lower) && std::isfinite(e.upper) && e.lower <= e.upper)) {
        detail::stop_broken("stored Gauss enclosure is not finite and ordered");
    }
    return e;
}

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// Outward rounding can push the lower end of a non-negative product just below 0; this brings it
// back.
Enclosure raise_to_zero(Enclosure e) { return {std::fmax(e.lower, 0.0), std::fmax(e.upper, 0.0)}; }

// x^0 … x^7 of x in [0, 1]; a power turns exactly zero once the upper bound of x or of the
// previous power is 0.
std::array<Enclosure, 8> powers(Enclosure x) {
    std::array<Enclosure, 8> p{};
    p[0] = {1.0, 1.0};
    for (std::size_t k = 1; k < 8; ++k) {
        p[k] = x.upper == 0.0 || p[k - 1].upper == 0.0 ? Enclosure{0.0, 0.0} : raise_to_zero(interval::mul(p[k - 1], x));
    }
    return p;
}

}  // namespace

const std::array<Enclosure, 16>& nodes() { return node_table; }
const std::array<Enclosure, 16>& weights() { return weight_table; }

// For index 0 on [0.25, 0.75], h is about 0.5, the node about 0.25 + 0.5·0.0053 = 0.25265 and the
// weight about 0.0136·0.5 = 0.0068. An empty interval with a = b is refused.
std::optional<Gauss16Point> rule(unsigned index, double a, double b) {
    if (!(std::isfinite(a) && std::isfinite(b)) || index > 15 || !(a < b) || a < 0.0 || b > 1.0) {
        return std::nullopt;
    }
    const Enclosure x = stored(node_table, index);
    const Enclosure w = stored(weight_table, index);
    const double width = b - a;
    // The subtraction rounds once, so one step each way encloses the exact width.
    const Enclosure h = clamp_bounds({interval::step_down(width), interval::step_up(width)}, 0.0, 1.0);
    const Enclosure node = clamp_bounds(interval::add(interval::mul(h, x), interval::point(a)), a, b);
    const Enclosure weight = clamp_bounds(interval::mul(w, h), 0.0, 1.0);
    if (!(finite(node) && finite(weight))) {
        return std::nullopt;
    }
    return Gauss16Point{node, weight};
}

// Entry k encloses C(7, k)·x^k·(1 − x)^(7−k) for x in [a, b]. At a = b = 0.5, entry 3 is about
// 35/128 = 0.273. Unlike rule(), a single point is accepted.
std::optional<std::array<Enclosure, 8>> bernstein_basis(double a, double b) {
    if (!(std::isfinite(a) && std::isfinite(b)) || a < 0.0 || b > 1.0) {
        return std::nullopt;
    }
    const double ra = 1.0 - a;
    const double rb = 1.0 - b;
    // 1 − x falls as x grows, so b gives the lower end and a the upper.
    const Enclosure one_minus =
        ra >= rb ? Enclosure{interval::step_down(rb), interval::step_up(ra)} : interval::whole_line();
    const std::array<Enclosure, 8> xp = powers({a, b});
    const std::array<Enclosure, 8> rp = powers(clamp_bounds(one_minus, 0.0, 1.0));
    std::array<Enclosure, 8> out{};
    for (std::size_t k = 0; k < 8; ++k) {
        // Skipping leaves an exact [0, 0] in place: at a = b = 0 every entry but the first stays
        // zero.
        if (xp[k].upper == 0.0 || rp[7 - k].upper == 0.0) {
            continue;
        }
        const Enclosure product = raise_to_zero(interval::mul(xp[k], rp[7 - k]));
        if (product.upper == 0.0) {
            continue;
        }
        const Enclosure term = raise_to_zero(interval::mul(interval::point(binomial7[k]), product));
        // Bernstein polynomials do not exceed 1 on the unit interval, so cutting both ends at 1
        // keeps the true value enclosed.
        out[k] = {std::fmin(term.lower, 1.0), std::fmin(term.upper, 1.0)};
    }
    for (const Enclosure& e : out) {
        if (!finite(e)) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace velmora::dsp::gauss16
