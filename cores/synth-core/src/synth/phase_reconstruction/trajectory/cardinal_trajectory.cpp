#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fit_lanes.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/modular/numeric_routines.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {

namespace iv = dsp::interval;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double eps = 0x1p-53;
constexpr double eta = std::numeric_limits<double>::denorm_min();
// 2π as the binary64 point the phase offset is divided by.
constexpr double two_pi = 6.283185307179586;

const std::array<BasisRow, 20> basis_table = {{
#include "midpoint_basis_table.inc"
}};

// Upper bounds of one rounded operation on non-negative radii; NaN reads as +inf.
double up(double x) { return x != x ? inf : iv::step_up(x); }
double add_up(double a, double b) { return up(a + b); }
double mul_up(double a, double b) { return up(a * b); }
double div_up(double a, double b) { return up(a / b); }

// The upper magnitude max(|lo|, |hi|), NaN read as +inf.
double mag(Enclosure a) {
    const double l = std::fabs(a.lower), h = std::fabs(a.upper);
    if (l != l || h != h) return inf;
    return l > h ? l : h;
}

Enclosure over_two_pi(Enclosure a) { return iv::is_exact_zero(a) ? a : iv::div(a, iv::point(two_pi)); }

// up(ε·m) + η: the rounding charge of one value of magnitude m.
double rounding(double m) { return add_up(mul_up(eps, m), eta); }

double sample(const PhaseWindow& w, std::size_t row, std::size_t channel) { return w.rows[row][channel]; }

struct CardinalProducts {
    std::array<Enclosure, 20> p{};
    std::array<double, 20> e{};
};

// Each cardinal polynomial over t in [0, 1] (nodes t_j = j - 9) with its running error radius.
// They do not depend on the window, so they are formed once, on first use.
CardinalProducts form_cardinal_products() {
    CardinalProducts out;
    for (std::size_t i = 0; i < 20; ++i) {
        Enclosure p{1.0, 1.0};
        double e = 0.0;
        for (std::size_t j = 0; j < 20; ++j) {
            if (j == i) continue;
            const double node = static_cast<double>(j) - 9.0;
            const double gap = static_cast<double>(i) - static_cast<double>(j);
            const Enclosure u = iv::sub_unless_zero({0.0, 1.0}, iv::point(node));
            const Enclosure x = iv::div(u, iv::point(gap));
            const double eu = rounding(mag(u));
            const double ex = add_up(add_up(div_up(eu, std::fabs(gap)), mul_up(eps, div_up(add_up(mag(u), eu), std::fabs(gap)))), eta);
            const double pm = mag(p), xm = mag(x);
            e = add_up(add_up(add_up(add_up(mul_up(pm, ex), mul_up(xm, e)), mul_up(e, ex)),
                              mul_up(mul_up(eps, add_up(pm, e)), add_up(xm, ex))),
                       eta);
            p = iv::mul_unless_zero(p, x);
        }
        out.p[i] = p;
        out.e[i] = e;
    }
    return out;
}

const CardinalProducts& cardinal_products() {
    static const CardinalProducts products = form_cardinal_products();
    return products;
}

struct ChannelRange {
    Enclosure range{};
    double radius = 0.0;
};

ChannelRange channel_range(const PhaseWindow& w, const CardinalTrajectory& t, const CardinalProducts& cp, std::size_t c) {
    ChannelRange out;
    if (c == window_channel::phase && w.linear != 0) {
        const Enclosure v = iv::mul_unless_zero(iv::point(w.increment), {0.0, 1.0});
        out.range = iv::add_unless_zero(iv::point(sample(w, 9, c)), v);
        const double em = rounding(mag(v));
        out.radius = add_up(add_up(em, mul_up(eps, add_up(mag(out.range), em))), eta);
        return out;
    }
    if (t.constant[c]) {
        out.range = iv::point(sample(w, 0, c));
        return out;
    }
    for (std::size_t j = 0; j < 20; ++j) {
        const double s = sample(w, j, c);
        const Enclosure b = iv::mul_unless_zero(iv::point(s), cp.p[j]);
        const double a = mul_up(std::fabs(s), cp.e[j]);
        const double h = add_up(add_up(a, mul_up(eps, add_up(mag(b), a))), eta);
        out.range = iv::add_unless_zero(out.range, b);
        out.radius = add_up(out.radius, h);
        out.radius = add_up(add_up(out.radius, mul_up(eps, add_up(mag(out.range), out.radius))), eta);
    }
    return out;
}

bool usable_radius(double r) { return std::isfinite(r) && r >= 0.0; }

// Both bounds of every entry finite: the exponent field is not all ones. On the patterns, so that
// the scan has no branch per entry.
bool all_finite(const std::array<Enclosure, 20>& a) {
    constexpr std::uint64_t exponent = 0x7ff0000000000000;
    std::uint64_t non_finite = 0;
    for (const Enclosure& e : a) {
        non_finite |= static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(e.lower) & exponent) == exponent);
        non_finite |= static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(e.upper) & exponent) == exponent);
    }
    return non_finite == 0;
}

}  // namespace

const std::array<BasisRow, 20>& midpoint_basis_table() noexcept { return basis_table; }

bool CardinalPolynomial::is_constant_channel(const PhaseWindow& window, std::size_t channel) noexcept {
    if (channel > 4) fatal("window channel index");
    const double first = window.rows[0][channel];
    if (first != first) return false;
    for (const auto& row : window.rows) {
        if (!(row[channel] == first)) return false;
    }
    return true;
}

std::optional<CardinalTrajectory> CardinalTrajectory::build(const PhaseWindow& window) noexcept {
    for (const auto& row : window.rows) {
        for (double s : row) {
            if (!std::isfinite(s)) return std::nullopt;
        }
    }
    const bool linear = window.linear != 0;
    if (linear && !std::isfinite(window.increment)) return std::nullopt;
    CardinalTrajectory t;
    t.window = &window;
    for (std::size_t c = 0; c < 5; ++c) t.constant[c] = CardinalPolynomial::is_constant_channel(window, c);
    using namespace window_channel;
    const bool skip = (linear || t.constant[phase]) && t.constant[phase_offset] && t.constant[amplitude] &&
                      t.constant[position] && t.constant[frequency];
    static const CardinalProducts none{};
    const CardinalProducts& cp = skip ? none : cardinal_products();
    std::array<ChannelRange, 5> r{};
    std::array<bool, 5> done{};
    const dsp::KernelTier tier = dsp::active_kernel_tier();
    if (!skip && tier != dsp::KernelTier::Portable) {
        // The channels read from their rows go through the lanes together; a bound that is not
        // finite sends them all through the scalar recurrence.
        std::array<std::size_t, 8> rows{};
        std::size_t count = 0;
        for (std::size_t c = 0; c < 5; ++c) {
            if (!(c == window_channel::phase && window.linear != 0) && !t.constant[c]) rows[count++] = c;
        }
        for (std::size_t i = count; i < rows.size(); ++i) rows[i] = rows[0];
        fit_lanes::RangeLanes lanes;
        const std::size_t groups = (count + 3) / 4;
        const bool lanes_done = count > 0 && (tier == dsp::KernelTier::Avx512f
                                                  ? fit_lanes::row_ranges_avx512(window, rows, cp.p, cp.e, lanes)
                                                  : fit_lanes::row_ranges_avx2(window, rows, groups, cp.p, cp.e, lanes));
        if (lanes_done) {
            for (std::size_t i = 0; i < count; ++i) {
                r[rows[i]] = {lanes.range[i], lanes.radius[i]};
                done[rows[i]] = true;
            }
        }
    }
    for (std::size_t c = 0; c < 5; ++c) {
        if (!done[c]) r[c] = channel_range(window, t, cp, c);
    }

    const Enclosure offset_cycles = over_two_pi(r[phase_offset].range);
    const Enclosure combined = iv::add_unless_zero(r[phase].range, offset_cycles);
    const double share = add_up(add_up(div_up(r[phase_offset].radius, two_pi), mul_up(eps, div_up(mag(r[phase_offset].range), two_pi))), eta);
    t.phase_radius = add_up(add_up(add_up(r[phase].radius, share), mul_up(eps, add_up(add_up(mag(combined), r[phase].radius), share))), eta);
    t.frequency_radius = r[frequency].radius;
    t.amplitude_radius = r[amplitude].radius;
    t.position_radius = r[position].radius;
    if (!usable_radius(t.phase_radius) || !usable_radius(t.frequency_radius) || !usable_radius(t.amplitude_radius) ||
        !usable_radius(t.position_radius)) {
        return std::nullopt;
    }
    return t;
}

std::uint64_t ChannelView::degree_of(const std::array<Enclosure, 20>& coefficients) noexcept {
    for (std::size_t n = 19; n >= 1; --n) {
        if (!iv::is_exact_zero(coefficients[n])) return n;
    }
    return 0;
}

std::optional<ControlChannels> ControlChannels::read(const CardinalTrajectory& trajectory) noexcept {
    const PhaseWindow& w = *trajectory.window;
    // The rows are fixed data: each is checked once, before the first use.
    bool any_basis = false;
    for (std::size_t c = 0; c < 5; ++c) any_basis = any_basis || !(trajectory.constant[c] || (c == window_channel::phase && w.linear != 0));
    if (any_basis) {
        static const bool checked = [] {
            for (const BasisRow& row : basis_table) modular::MidpointBasis::make(row);
            return true;
        }();
        (void)checked;
    }
    const dsp::KernelTier tier = dsp::active_kernel_tier();
    const bool avx2 = tier != dsp::KernelTier::Portable;
    const bool avx512 = tier == dsp::KernelTier::Avx512f;
    // The amplitude, frequency and position channels are fitted in place; the phase view is the
    // phase plus the offset's cycles. Every return hands back `result` itself, so that it is
    // built in the caller's place.
    std::optional<ControlChannels> result{std::in_place};
    ControlChannels& out = *result;
    using namespace window_channel;
    std::array<Enclosure, 20> phase_poly{}, offset_poly{};
    const std::array<std::array<Enclosure, 20>*, 5> poly = {&phase_poly, &offset_poly, &out.views[control_channel::amplitude].coefficients,
                                                            &out.views[control_channel::position].coefficients,
                                                            &out.views[control_channel::frequency].coefficients};
    // Channels whose lanes succeeded have finite coefficients but for c_0, which the centre is
    // added to afterwards.
    std::array<bool, 5> lanes_finite{};
    std::array<Enclosure, 20> l;
    for (std::size_t c = 0; c < 5; ++c) {
        std::array<Enclosure, 20>& k = *poly[c];
        if (c == window_channel::phase && w.linear != 0) {
            k[0] = iv::add_unless_zero(iv::point(w.rows[9][c]), iv::scale(iv::point(w.increment), 0.5));
            k[1] = iv::point(w.increment);
            continue;
        }
        if (trajectory.constant[c]) {
            k[0] = iv::point(w.rows[0][c]);
            continue;
        }
        // Centred on row 9 so that the sums stay small; the basis sums to 1.
        const Enclosure centre = iv::point(w.rows[9][c]);
        if (!avx2 || !fit_lanes::row_differences_avx2(w, c, l)) {
            for (std::size_t i = 0; i < 20; ++i) l[i] = iv::sub_unless_zero(iv::point(w.rows[i][c]), centre);
        }
        // The lanes keep the accumulators in registers over all rows; a bound that is not finite
        // is redone row by row.
        const bool fitted = avx512 ? fit_lanes::accumulate_rows_avx512(l, k) : avx2 && fit_lanes::accumulate_rows_avx2(l, k);
        lanes_finite[c] = fitted;
        if (!fitted) {
            k = {};
            for (std::size_t i = 0; i < 20; ++i) dsp::packed::complex_enclosure(avx2, l[i], basis_table[i], k);
        }
        k[0] = iv::add_unless_zero(k[0], centre);
    }

    bool finite = true;
    std::array<Enclosure, 20>& phase_view = out.views[control_channel::phase].coefficients;
    if (avx2) {
        finite = fit_lanes::add_offset_cycles_avx2(phase_poly, offset_poly, two_pi, phase_view);
    } else {
        for (std::size_t n = 0; n < 20; ++n) phase_view[n] = iv::add_unless_zero(phase_poly[n], over_two_pi(offset_poly[n]));
        finite = all_finite(phase_view);
    }
    for (std::size_t c : {amplitude, position, frequency}) {
        const std::array<Enclosure, 20>& k = *poly[c];
        finite = finite && (lanes_finite[c] ? std::isfinite(k[0].lower) && std::isfinite(k[0].upper) : all_finite(k));
    }
    if (!finite) {
        result.reset();
        return result;
    }
    const std::array<double, 4> radii = {trajectory.phase_radius, trajectory.amplitude_radius, trajectory.frequency_radius,
                                         trajectory.position_radius};
    for (ChannelView& v : out.views) v.degree = ChannelView::degree_of(v.coefficients);
    // The four slopes go through the lanes together; a bound that is not finite sends them all
    // through the cells one channel at a time.
    std::array<Enclosure, 4> slopes;
    if (!avx2 || !fit_lanes::slopes_avx2(out.views, slopes)) {
        for (std::size_t c = 0; c < 4; ++c) {
            ChannelView& v = out.views[c];
            DerivativeCells cells{};
            ChannelProducts products{v.coefficients, cells, v.degree};
            slopes[c] = ChannelProducts::derivative(products, 1, {-0.5, 0.5});
            v.derivative = {};
            for (std::size_t n = 0; n < cells.size(); ++n) {
                if (cells[n].is_set) v.derivative[n] = cells[n].value;
            }
        }
    }
    for (std::size_t c = 0; c < 4; ++c) {
        const Enclosure slope = slopes[c];
        const double term = iv::is_exact_zero(slope) ? 0.0 : mul_up(eps, mag(slope));
        const double radius = radii[c];
        const double e = radius == 0.0 ? term : term == 0.0 ? radius : add_up(radius, term);
        if (!std::isfinite(e)) {
            result.reset();
            return result;
        }
        out.errors[c] = e == 0.0 ? Enclosure{0.0, 0.0} : Enclosure{-e, e};
    }
    return result;
}

}  // namespace velmora::synth::phase_reconstruction
