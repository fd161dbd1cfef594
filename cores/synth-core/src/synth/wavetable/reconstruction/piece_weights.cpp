/*
 * Bounds the integrals of the eight degree-7 Bernstein polynomials over a piece [b, e] of [0, 1],
 * and accounts for the error that pieces add up. A piece's weights come from repeated blossom
 * steps, whose results are summed and scaled by the piece's width. The moments8 helpers turn such
 * intervals into midpoints, radii or scaled upper bounds. The ledger takes the radii of one set of
 * contributions at a time and adds them to a running total per lane, so its state changes only
 * when a set is admitted.
 */
#include "velmora/synth/wavetable/piece_weights.hpp"

#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
constexpr double inf = std::numeric_limits<double>::infinity();

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// 1 − t clamped to [0, 1]; exact for a point in [0.5, 1], where the difference is exact, so
// that an end of 1 gives an exact 0 and the step becomes a pure shift.
Enclosure complement(Enclosure t) {
    if (t.lower == t.upper && t.lower >= 0.5 && t.lower <= 1.0) {
        return {1.0 - t.lower, 1.0 - t.lower};
    }
    return iv::clamp(iv::sub(iv::point(1.0), t), 0.0, 1.0);
}

// One blossom step: V_p = clamp(t·V_(p−1) + (1 − t)·V_p, 0, 1) for p = s down to 0.
void blossom_step(std::array<Enclosure, 8>& v, std::size_t s, Enclosure t) {
    const Enclosure rest = complement(t);
    // Runs downwards because v is updated in place: v[p] needs v[p − 1] from the previous step,
    // which an upward loop would already have overwritten.
    for (std::size_t p = s + 1; p-- > 0;) {
        const Enclosure left = p == 0 ? Enclosure{0.0, 0.0} : v[p - 1];
        if (iv::is_exact_zero(rest)) {
            v[p] = iv::mul_unless_zero(t, left);  // a pure shift
        } else if (iv::is_exact_zero(t)) {
            v[p] = iv::mul_unless_zero(rest, v[p]);  // a pure scale
        } else {
            v[p] = iv::clamp(iv::add_unless_zero(iv::mul_unless_zero(t, left), iv::mul_unless_zero(rest, v[p])), 0.0,
                             1.0);
        }
    }
}

}  // namespace

// The integral of a degree-7 polynomial is the width times the mean of its eight Bernstein
// coefficients on [b, e]; coefficient i is the blossom with i arguments e and 7 − i arguments b.
// For b = 0, e = 0.5 and k = 0 the sum is 1 + 1/2 + … + 1/128 = 255/128, and times 0.5/8 that
// gives 255/2048, up to rounding.
BernsteinMoments8 piece_bernstein_weights(double b, double e) noexcept {
    BernsteinMoments8 out{};
    if (b == e) {
        return out;
    }
    // The whole interval gives exactly 1/8 per weight; the general path would widen it through the
    // outward steps on h.
    if (b == 0.0 && e == 1.0) {
        out.fill(Enclosure{0.125, 0.125});
        return out;
    }
    const Enclosure lo = iv::point(b);
    const Enclosure hi = iv::point(e);
    BernsteinMoments8 sum{};
    for (std::size_t i = 0; i < 8; ++i) {
        std::array<Enclosure, 8> v{};
        v[0] = {1.0, 1.0};
        for (std::size_t s = 1; s <= 7; ++s) blossom_step(v, s, s <= i ? hi : lo);
        for (std::size_t k = 0; k < 8; ++k) sum[k] = iv::add_unless_zero(sum[k], v[k]);
    }
    const Enclosure width = iv::clamp(iv::sub(hi, lo), 0.0, 1.0);
    const double p = width.lower * 0.125;
    const double q = width.upper * 0.125;
    // NaN is the one value unequal to itself. The whole line stands in for it, and scale_clamped
    // cuts the product back to [0, 0.125].
    const Enclosure h = p != p || q != q ? iv::whole_line() : Enclosure{iv::step_down(p), iv::step_up(q)};
    return moments8::scale_clamped(sum, h);
}

// A lower bound of 8·w·completion_share: the full piece, w = 1/8, gets just under the whole share.
// Taking the smaller product also covers a negative share, and NaN gives −infinity.
double tolerance_share(const double& completion_share, Enclosure w) noexcept {
    const double l = 8.0 * w.lower;
    const double h = 8.0 * w.upper;
    const Enclosure eight_w = l != l || h != h ? iv::whole_line()
                                               : Enclosure{iv::step_down(std::fmin(l, h)), iv::step_up(std::fmax(l, h))};
    const double a = completion_share;
    const double p = eight_w.lower * a;
    const double q = eight_w.upper * a;
    if (p != p || q != q) {
        return -inf;
    }
    return iv::step_down(p < q ? p : q);
}

// Lower ends keep rounding from enlarging a part. A target of 0.001, fraction 0.5 and divisor 4
// give about 0.0005, 0.0005 and 0.000125.
std::optional<std::array<double, 3>> AccuracyBudget::split(const AccuracyBudget& settings) noexcept {
    const Enclosure target = iv::point(settings.accuracy_target);
    const Enclosure fraction = iv::point(settings.split_fraction);
    const Enclosure reserved = iv::mul(target, fraction);
    const std::array<double, 3> parts{
        iv::mul(target, iv::sub(iv::point(1.0), fraction)).lower,
        reserved.lower,
        iv::div(reserved, iv::point(static_cast<double>(settings.divisor))).lower,
    };
    for (double p : parts) {
        // Written as a negation so that NaN is refused along with zero and negative parts.
        if (!(p > 0.0)) return std::nullopt;
    }
    return parts;
}

namespace moments8 {

Lanes8 midpoints(const BernsteinMoments8& m) noexcept {
    Lanes8 out{};
    // Halving before adding keeps two large ends of the same sign from overflowing.
    for (std::size_t k = 0; k < 8; ++k) out[k] = 0.5 * m[k].lower + 0.5 * m[k].upper;
    return out;
}

Lanes8 radii(const BernsteinMoments8& m) noexcept {
    const Lanes8 mid = midpoints(m);
    Lanes8 out{};
    for (std::size_t k = 0; k < 8; ++k) {
        const Enclosure centre = iv::point(mid[k]);
        const double r1 = iv::sub(centre, iv::point(m[k].lower)).upper;
        const double r2 = iv::sub(iv::point(m[k].upper), centre).upper;
        // The midpoint may be rounded, so both sides are measured and the larger distance wins. A
        // NaN distance gives way to the other one.
        out[k] = r1 != r1 ? r2 : std::fmax(r1, r2);
    }
    return out;
}

std::optional<Lanes8> finite_points(const Lanes8& values) noexcept {
    for (double v : values) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    return values;
}

std::optional<BernsteinMoments8> widen(const BernsteinMoments8& m, const Lanes8& radii) noexcept {
    for (double r : radii) {
        // A negative radius would turn the added interval inside out.
        if (!std::isfinite(r) || r < 0.0) return std::nullopt;
    }
    BernsteinMoments8 out{};
    for (std::size_t k = 0; k < 8; ++k) {
        out[k] = iv::add_unless_zero(m[k], Enclosure{-radii[k], radii[k]});
        if (!finite(out[k])) return std::nullopt;
    }
    return out;
}

Lanes8 scaled_upper(const BernsteinMoments8& m, double d) noexcept {
    Lanes8 out{};
    for (std::size_t k = 0; k < 8; ++k) {
        const double p = m[k].lower * d;
        const double q = m[k].upper * d;
        // Infinity in place of NaN makes later comparisons with a finite limit fail.
        out[k] = p != p || q != q ? inf : iv::step_up(std::fmax(p, q));
    }
    return out;
}

Lanes8 scaled_upper_exact(const BernsteinMoments8& m, double w) noexcept {
    Lanes8 out{};
    for (std::size_t k = 0; k < 8; ++k) out[k] = iv::mul_unless_zero(m[k], iv::point(w)).upper;
    return out;
}

BernsteinMoments8 scale_clamped(const BernsteinMoments8& m, Enclosure s) noexcept {
    BernsteinMoments8 out{};
    for (std::size_t k = 0; k < 8; ++k) {
        // An upper end of 0 counts as a zero interval, which holds only for moments and scales
        // that are not negative.
        if (m[k].upper == 0.0 || s.upper == 0.0) continue;
        out[k] = iv::clamp(iv::mul_unless_zero(m[k], s), 0.0, 0.125);
    }
    return out;
}

BernsteinMoments8 add_interval(const BernsteinMoments8& m, Enclosure s) noexcept {
    BernsteinMoments8 out{};
    for (std::size_t k = 0; k < 8; ++k) out[k] = iv::add_unless_zero(m[k], s);
    return out;
}

}  // namespace moments8

double BoundaryLedger::spent_after(const BoundaryLedger& ledger, const Lanes8& radii, std::uint32_t lane) noexcept {
    if (lane > 7) fatal("boundary ledger lane index is at most 7");
    return iv::add(iv::point(ledger.spent[lane]), iv::point(radii[lane])).upper;
}

// All or nothing: the new totals are built in `next` and stored only after the capacity,
// finiteness, piece limit and allowance checks pass, so a refusal leaves the ledger as it was.
bool BoundaryLedger::admit(BoundaryLedger& ledger, const BernsteinMoments8& contributions) noexcept {
    if (ledger.admitted >= ledger.capacity) {
        return false;
    }
    for (const Enclosure& c : contributions) {
        if (!finite(c)) return false;
    }
    const Lanes8 r = moments8::radii(contributions);
    Lanes8 next{};
    for (std::uint32_t k = 0; k < 8; ++k) next[k] = spent_after(ledger, r, k);
    for (double radius : r) {
        if (radius > ledger.piece_limit) return false;
    }
    for (double n : next) {
        // The finiteness test is needed because NaN > allowance is false.
        if (!std::isfinite(n) || n > ledger.allowance) return false;
    }
    ledger.spent = next;
    ledger.admitted += 1;
    return true;
}

}  // namespace velmora::synth::phase_reconstruction
