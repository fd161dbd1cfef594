/*
 * Expands control channels into 20-term interval series around a position inside a panel, and
 * reads their values at a point. Each term is a Taylor coefficient at the position multiplied by a
 * power of the scaled half-width. Coefficients come either one at a time through term() or in bulk
 * through fill(), selected by the packed flag. Failures travel up as empty optionals, and
 * AmplitudePanel::build turns them into specific error codes after checking its own inputs.
 */
#include "velmora/synth/phase_reconstruction/channel_expansion.hpp"

#include <cmath>

namespace velmora::synth::phase_reconstruction {

namespace iv = dsp::interval;

namespace {

constexpr Enclosure one{1.0, 1.0};

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// A single infinite or NaN bound rejects the whole series, so callers never receive one with an
// unbounded term.
bool all_finite(const Series20& s) {
    for (const Enclosure& e : s) {
        if (!finite(e)) return false;
    }
    return true;
}

// NaN, infinity, zero and negative values are all refused; the comparison with zero alone would
// let positive infinity through.
bool usable_half_width(double c) { return std::isfinite(c) && c > 0.0; }

// S_k = T_k·P_k over the powers P of F, from Taylor coefficients already known.
Series20 times_powers(const std::array<Enclosure, 20>& terms, Enclosure step) {
    Series20 s{};
    Enclosure power = one;
    for (std::size_t k = 0; k < 20; ++k) {
        // The power is used before it is advanced, so term 0 is paired with one and term k with
        // step^k. For a step of 1/64, term 2 is weighted by 1/4096.
        s[k] = iv::mul_unless_zero(terms[k], power);
        power = iv::mul_unless_zero(power, step);
    }
    return s;
}

// The value at E: the constant term times [1, 1].
Enclosure value_at(ChannelProducts& channel, Enclosure position) {
    return iv::mul_unless_zero(ChannelProducts::term(channel, 0, position), one);
}

}  // namespace

std::optional<Enclosure> piece_position(std::uint64_t panel, double x, double b) noexcept {
    return ChannelProducts::panel_range(panel, x, b);
}

Enclosure piece_half_width(double c) noexcept {
    if (c != c) return iv::whole_line();
    return iv::is_exact_zero(iv::point(c)) ? Enclosure{0.0, 0.0} : iv::div(iv::point(c), iv::point(32.0));
}

// Depends on being called for k = 0, 1, 2 and so on with state.power starting at one. Each call
// leaves the power ready for the next k, so skipping or repeating an index pairs coefficients with
// the wrong power.
Enclosure expansion::expand_coefficient(ExpansionState& state, std::size_t k) noexcept {
    ChannelProducts& p = *state.channel;
    Enclosure s{};
    // A constant channel has just its stored coefficient; all higher terms are zero, and term() is
    // not consulted.
    if (p.degree == 0) {
        s = k == 0 ? p.coefficients[0] : Enclosure{};
    } else {
        s = iv::mul_unless_zero(ChannelProducts::term(p, k, state.position), state.power);
    }
    state.power = iv::mul_unless_zero(state.power, state.step);
    return s;
}

Series20 expansion::expand_by_terms(ChannelProducts& channel, Enclosure position, Enclosure step) noexcept {
    ExpansionState state{&channel, position, one, step};
    Series20 s{};
    for (std::size_t k = 0; k < 20; ++k) s[k] = expand_coefficient(state, k);
    return s;
}

Series20 expansion::expand_at(ChannelProducts& channel, Enclosure position, Enclosure step, bool fill) noexcept {
    // Constant channels go through the term path even when a fill is requested, because that path
    // returns their coefficient directly.
    if (fill && channel.degree > 0) return times_powers(ChannelProducts::fill(channel, position, true), step);
    return expand_by_terms(channel, position, step);
}

// Walks phase and amplitude together, sharing one running power, so both series use the same step
// and position.
std::optional<expansion::Pair> expansion::channel_pair_series_by_terms(ChannelSource& source, std::uint64_t panel, double x,
                                                                       double b, double c) noexcept {
    const auto position = piece_position(panel, x, b);
    if (!position || !usable_half_width(c)) return std::nullopt;
    const Enclosure step = piece_half_width(c);
    Pair out;
    Enclosure power = one;
    for (std::size_t k = 0; k < 20; ++k) {
        out.first[k] = iv::mul_unless_zero(ChannelProducts::term(source.channels[control_channel::phase], k, *position), power);
        out.second[k] = iv::mul_unless_zero(ChannelProducts::term(source.channels[control_channel::amplitude], k, *position), power);
        power = iv::mul_unless_zero(power, step);
    }
    // Checked after scaling, since a product can overflow even when both of its factors are
    // finite.
    if (!all_finite(out.first) || !all_finite(out.second)) return std::nullopt;
    return out;
}

std::optional<expansion::Pair> expansion::channel_pair_series(ChannelSource& source, std::uint64_t panel, double x, double b,
                                                              double c, bool packed) noexcept {
    if (!packed) return channel_pair_series_by_terms(source, panel, x, b, c);
    const auto position = piece_position(panel, x, b);
    if (!position || !usable_half_width(c)) return std::nullopt;
    const Enclosure step = piece_half_width(c);
    // Unlike expand_at, this fills both channels whatever their degree.
    Pair out{times_powers(ChannelProducts::fill(source.channels[control_channel::phase], *position, true), step),
             times_powers(ChannelProducts::fill(source.channels[control_channel::amplitude], *position, true), step)};
    if (!all_finite(out.first) || !all_finite(out.second)) return std::nullopt;
    return out;
}

std::optional<std::array<Series20, 4>> expansion::panel_channel_series(ChannelSource& source, std::uint64_t panel, double x,
                                                                       double b, double c, bool packed) noexcept {
    const auto pair = packed ? channel_pair_series(source, panel, x, b, c, true)
                             : channel_pair_series_by_terms(source, panel, x, b, c);
    if (!pair) return std::nullopt;
    const auto position = piece_position(panel, x, b);
    if (!position) return std::nullopt;
    const Enclosure step = piece_half_width(c);
    // Phase and amplitude occupy slots 0 and 1, while the loop writes the other two by channel
    // index. The control_channel numbering must therefore agree with this layout.
    std::array<Series20, 4> out{pair->first, pair->second, {}, {}};
    for (std::size_t ch : {control_channel::frequency, control_channel::position}) {
        out[ch] = packed ? expand_at(source.channels[ch], *position, step, true)
                         : expand_by_terms(source.channels[ch], *position, step);
        if (!all_finite(out[ch])) return std::nullopt;
    }
    return out;
}

// The half-width does not affect the values; it is tested so that this refuses the same c as the
// pair series does.
std::optional<std::pair<Enclosure, Enclosure>> expansion::channel_pair_values(ChannelProducts& phase, ChannelProducts& amplitude,
                                                                              std::uint64_t panel, double x, double b,
                                                                              double c) noexcept {
    const auto position = piece_position(panel, x, b);
    if (!position || !usable_half_width(c)) return std::nullopt;
    const Enclosure p = value_at(phase, *position), a = value_at(amplitude, *position);
    if (!finite(p) || !finite(a)) return std::nullopt;
    return std::pair{p, a};
}

std::optional<Enclosure> expansion::second_channel_value(ChannelProducts&, ChannelProducts& amplitude, std::uint64_t panel,
                                                         double x, double b) noexcept {
    const auto position = piece_position(panel, x, b);
    if (!position) return std::nullopt;
    const Enclosure a = value_at(amplitude, *position);
    if (!finite(a)) return std::nullopt;
    return a;
}

std::optional<std::pair<Enclosure, Enclosure>> expansion::record_channel_values(ChannelSource& source, std::uint64_t panel,
                                                                                double x, double b) noexcept {
    const auto position = piece_position(panel, x, b);
    if (!position) return std::nullopt;
    // A constant channel is read straight from its coefficient, avoiding an evaluation at the
    // position.
    const auto read = [&](ChannelProducts& p) { return p.degree == 0 ? p.coefficients[0] : value_at(p, *position); };
    const Enclosure f = read(source.channels[control_channel::frequency]);
    const Enclosure t = read(source.channels[control_channel::position]);
    if (!finite(f) || !finite(t)) return std::nullopt;
    return std::pair{f, t};
}

std::expected<AmplitudePanel, AmplitudePanelFailure> AmplitudePanel::build(ChannelSource& source, std::uint64_t panel, double x,
                                                                          double b, const std::array<Enclosure, 8>& weights) noexcept {
    // The limit of 32 panels matches the divisor in piece_half_width.
    if (panel >= 32) return std::unexpected(AmplitudePanelFailure::PanelIndex);
    // Requires 0 <= x < b <= 1, so empty or reversed pieces and non-finite ends are turned away
    // before any midpoint is formed.
    if (!std::isfinite(x) || !std::isfinite(b) || !(x < b) || b > 1.0 || x < 0.0) {
        return std::unexpected(AmplitudePanelFailure::Fractions);
    }
    const double c = (b - x) * 0.5;
    // Halving each end before adding gives the midpoint: x = 0.25 and b = 0.5 yield d = 0.375 and
    // c = 0.125, hence a step of 0.125/32 = 0.00390625.
    const double d = 0.5 * b + 0.5 * x;
    // Rounding can still spoil valid ends. With x = 0 and b the smallest subnormal, the half-width
    // rounds to zero and is rejected here.
    if (!(c > 0.0) || std::isinf(c) || b < d || x > d) return std::unexpected(AmplitudePanelFailure::HalfWidth);
    // Passing d as both ends makes the expansion centre the midpoint itself, not the whole range
    // from x to b.
    const auto series = expansion::panel_channel_series(source, panel, d, d, c, source.packed != 0);
    if (!series) return std::unexpected(AmplitudePanelFailure::Series);
    const Enclosure mid = iv::point(d), half = iv::point(c);
    // Maps the ends to local coordinates where the midpoint is 0 and the half-width is 1. The
    // example above gives -1 and 1, but rounding in c and d can shift them, so enclosures are
    // computed and stored instead of assuming those values.
    const Enclosure l = iv::div(iv::sub_unless_zero(iv::point(x), mid), half);
    const Enclosure o = iv::div(iv::sub_unless_zero(iv::point(b), mid), half);
    if (!finite(l) || !finite(o)) return std::unexpected(AmplitudePanelFailure::HalfWidth);
    return AmplitudePanel{source.channels, source.errors, source.moment_table, panel, x, b, d, c, *series, l, o, weights,
                          source.packed};
}

}  // namespace velmora::synth::phase_reconstruction
