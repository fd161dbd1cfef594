/*
 * Encloses what the control channels can do over a stretch of time: values and rates from a window
 * of sample rows, or frequency, position and amplitude from panel polynomials. The last function
 * combines such an amplitude range with error figures into one radius. The functions keep no state
 * of their own between calls, and failures come back as an empty optional or a false flag.
 */
#include "velmora/synth/wavetable/piece_ranges.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// The two end products of an enclosure with a point, ordered and stepped outward.
Enclosure times_point(Enclosure x, double p) {
    const double a = x.lower * p;
    const double b = x.upper * p;
    // An infinite bound times zero is a NaN, which would defeat the ordering below. A negative p
    // swaps the ends, hence the comparison.
    if (a != a || b != b) {
        return iv::whole_line();
    }
    return a <= b ? Enclosure{iv::step_down(a), iv::step_up(b)} : Enclosure{iv::step_down(b), iv::step_up(a)};
}

// A piece's range of one channel: its constant for degree 0 when `constant_shortcut`, else term 0.
Enclosure channel_range(ChannelProducts& channel, Enclosure u, bool constant_shortcut) {
    if (constant_shortcut && channel.degree == 0) {
        return channel.coefficients[0];
    }
    const Enclosure v = ChannelProducts::term(channel, 0, u);
    return iv::is_exact_zero(v) ? v : iv::mul(v, {1.0, 1.0});
}

}  // namespace

TrajectoryRanges WindowRanges::enclose_range(const PhaseWindow& window, Enclosure x) noexcept {
    std::array<bool, 5> constant{};
    bool all = true;
    for (std::size_t c = 0; c < 5; ++c) {
        constant[c] = CardinalPolynomial::is_constant_channel(window, c);
        // Channel 0 in linear mode does not need the basis either. If all stays true, the loops
        // below are skipped and the zero arrays are not read, since each channel takes one of its
        // two short paths.
        if (!(c == 0 && window.linear != 0)) all = all && constant[c];
    }
    std::array<Enclosure, 20> basis{}, slope{};
    if (!all) {
        for (std::size_t j = 0; j < 20; ++j) {
            // The 20 rows sit at the integers -9 to 10, so row 9 is the one at x = 0.
            const double pj = static_cast<double>(j) - 9.0;
            Enclosure l{1.0, 1.0}, d{0.0, 0.0};
            for (std::size_t k = 0; k < 20; ++k) {
                if (k == j) continue;
                const double pk = static_cast<double>(k) - 9.0;
                const Enclosure q = iv::point(pj - pk);
                const Enclosure t = iv::div(iv::sub(x, iv::point(pk)), q);
                // Lagrange basis polynomial j as a running product, with its derivative by the
                // product rule. The derivative has to be updated first, because it needs l from
                // before this factor.
                d = iv::add_unless_zero(iv::mul_unless_zero(d, t), iv::div(l, q));
                l = iv::mul_unless_zero(l, t);
            }
            basis[j] = l;
            slope[j] = d;
        }
    }
    std::array<Enclosure, 5> value{}, rate{};
    for (std::size_t c = 0; c < 5; ++c) {
        const double v9 = window.rows[9][c];
        if (c == 0 && window.linear != 0) {
            // A straight line through row 9 with the window's increment as slope, so its rate is
            // exactly that increment.
            value[c] = iv::add_unless_zero(iv::point(v9), times_point(x, window.increment));
            rate[c] = iv::point(window.increment);
        } else if (constant[c]) {
            value[c] = iv::point(v9);
            rate[c] = {0.0, 0.0};
        } else {
            Enclosure sum{0.0, 0.0}, derivative{0.0, 0.0};
            for (std::size_t j = 0; j < 20; ++j) {
                sum = iv::add_unless_zero(sum, times_point(basis[j], window.rows[j][c]));
                derivative = iv::add_unless_zero(derivative, times_point(slope[j], window.rows[j][c]));
            }
            value[c] = sum;
            rate[c] = derivative;
        }
    }
    const Enclosure two_pi = iv::point(6.283185307179586);
    using namespace window_channel;
    TrajectoryRanges out;
    // The offset channel is in radians and the phase in cycles, so the offset and its rate are
    // divided by 2π before they are added.
    out.phase = iv::add_unless_zero(value[phase], iv::div(value[phase_offset], two_pi));
    out.phase_rate = iv::add_unless_zero(rate[phase], iv::div(rate[phase_offset], two_pi));
    out.frequency = value[frequency];
    out.frequency_rate = rate[frequency];
    out.amplitude = value[amplitude];
    out.amplitude_rate = rate[amplitude];
    out.position = value[position];
    out.position_rate = rate[position];
    return out;
}

std::optional<std::pair<Enclosure, Enclosure>> frequency_position_over_piece(ChannelSource& controls,
                                                                             std::uint64_t panel, double b,
                                                                             double e) noexcept {
    const auto u = ChannelProducts::panel_range(panel, b, e);
    // No range for the panel, or a bound that is not finite, gives no result; a pair is returned
    // only when both channels are bounded.
    if (!u) return std::nullopt;
    const Enclosure f = channel_range(controls.channels[control_channel::frequency], *u, true);
    const Enclosure p = channel_range(controls.channels[control_channel::position], *u, true);
    if (!finite(f) || !finite(p)) return std::nullopt;
    return std::pair{f, p};
}

std::optional<Enclosure> amplitude_over_piece(ChannelSource& controls, std::uint64_t panel, double b,
                                              double e) noexcept {
    const auto u = ChannelProducts::panel_range(panel, b, e);
    if (!u) return std::nullopt;
    // Here a degree 0 channel also goes through term 0, unlike frequency and position, which take
    // the stored constant.
    const Enclosure a = channel_range(controls.channels[control_channel::amplitude], *u, false);
    if (!finite(a)) return std::nullopt;
    return a;
}

ReaderErrorRadius reader_error_radius(double a, double b, Enclosure amplitude_error, Enclosure amplitude, double m,
                                      double v, double l) noexcept {
    const Enclosure g = absolute_range(amplitude);
    const Enclosure mm = iv::point(m), vv = iv::point(v), lp = iv::point(l);
    const Enclosure spread = iv::add_unless_zero(mm, vv);
    // Two sources of error: the amplitude's own error times m + v, and the amplitude's magnitude
    // times v plus l over [a, b]. With magnitude 1, no amplitude error, v = 0.01, l = 2 and [0,
    // 0.1], the upper end is about 0.21.
    const Enclosure c = iv::add_unless_zero(
        iv::mul_unless_zero(amplitude_error, spread),
        iv::mul_unless_zero(g, iv::add_unless_zero(vv, iv::mul_unless_zero(lp, Enclosure{a, b}))));
    // The largest product the reader can form, amplitude error included; its final rounding is
    // charged below as a relative part plus the smallest subnormal.
    const Enclosure f = iv::mul_unless_zero(iv::add_unless_zero(g, amplitude_error), spread);
    const Enclosure rounding =
        iv::add(times_point(f, 0x1p-53), iv::point(std::numeric_limits<double>::denorm_min()));
    const double k = iv::add_unless_zero(c, rounding).upper;
    // The flag is false for a NaN, infinite or negative radius, so it must be checked before k is
    // used.
    return {k == 0.0 || (std::isfinite(k) && k > 0.0), k};
}

}  // namespace velmora::synth::phase_reconstruction
