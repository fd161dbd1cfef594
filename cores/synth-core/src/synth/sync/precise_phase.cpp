/*
 * Keeps an oscillator phase as a double-double sum of high and low words, so that rounding errors
 * do not pile up over long runs. Each accumulate call adds rate × duration, folds the result back
 * by at most one period, and reports the crossing time and the start and end as fractions of the
 * period. An optional memo carries the end quotient into the next call, where the same phase is
 * the start. A separate helper computes guaranteed lower bounds with interval arithmetic.
 */
#include "velmora/synth/sync/precise_phase.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/dsp/double_double.hpp"
#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

using dsp::DoubleDouble;

double quotient(DoubleDouble x, double period) noexcept {
    const double f = x.hi / period;
    // One correction step: the fma gives the remainder of the first division, and the low word is
    // added before dividing again.
    return f + (std::fma(-f, period, x.hi) + x.lo) / period;
}

// A quotient held to [0, 1).
double held(double f) noexcept {
    // The negated test sends NaN to 0 as well.
    if (!(f > 0.0)) return 0.0;
    return f >= 1.0 ? std::nextafter(1.0, 0.0) : f;
}

bool memo_holds(const PhaseQuotientMemo* memo, DoubleDouble x, double period) noexcept {
    return memo != nullptr && memo->known && memo->high == std::bit_cast<std::uint64_t>(x.hi) &&
           memo->low == std::bit_cast<std::uint64_t>(x.lo) && memo->period == std::bit_cast<std::uint64_t>(period);
}

double memo_quotient(PhaseQuotientMemo* memo, DoubleDouble x, double period) noexcept {
    return memo_holds(memo, x, period) ? memo->quotient : quotient(x, period);
}

double clamped_time(double t, double duration) noexcept {
    if (!(duration >= 0.0)) fatal("min > max, or either was NaN");
    return std::clamp(t, 0.0, duration);
}

// The low word decides only when the high words tie.
bool at_or_above(DoubleDouble x, double p) noexcept { return x.hi > p || (x.hi == p && x.lo >= 0.0); }
bool at_or_below_zero(DoubleDouble x) noexcept { return x.hi < 0.0 || (x.hi == 0.0 && x.lo <= 0.0); }
bool below_zero(DoubleDouble x) noexcept { return x.hi < 0.0 || (x.hi == 0.0 && x.lo < 0.0); }

PhaseStep advance(PrecisePhase& phase, double rate, double duration, PhaseQuotientMemo* memo) noexcept {
    const double period = phase.period;
    const DoubleDouble old{phase.high, phase.low};
    DoubleDouble now = dsp::dd::add(old, dsp::dd::two_prod(rate, duration));
    PhaseStep step;
    // Without a crossing the event time stays at the full duration.
    step.event_time = duration;
    if (rate > 0.0 && at_or_above(now, period)) {
        // (P − p) / r with the quotient's remainder folded in once.
        const DoubleDouble gap = dsp::dd::add(DoubleDouble{period, 0.0}, DoubleDouble{-old.hi, -old.lo});
        // At period 48000, phase 47900 and rate 200 the gap is 100 and the crossing comes at 0.5.
        // The next line corrects the division's rounding.
        double t = gap.hi / rate;
        t += (gap.lo - std::fma(t, rate, -gap.hi)) / rate;
        step = {true, clamped_time(t, duration), 1, 0.0, 0.0};
        // Just one period is taken off, so callers must keep a step shorter than a period.
        now = dsp::dd::add(now, -period);
    } else if (rate < 0.0 && at_or_below_zero(now) && !(old.hi == 0.0 && old.lo == 0.0)) {
        const double q = old.hi / -rate;
        step = {true, clamped_time(q - (std::fma(q, rate, old.hi) + old.lo) / rate, duration), -1, 0.0, 0.0};
        // Landing exactly on zero stays at zero, since adding the period would give a full cycle
        // instead of the start of one.
        if (!(now.hi == 0.0 && now.lo == 0.0)) now = dsp::dd::add(now, period);
    } else if (below_zero(now)) {
        now = dsp::dd::add(now, period);
    }
    step.start_fraction = held(memo_quotient(memo, old, period));
    const double end = quotient(now, period);
    step.end_fraction = held(end);
    // Stores the quotient before it is held to range, because fraction() returns it unheld; the
    // hold is applied again at the next start.
    if (memo != nullptr)
        *memo = {std::bit_cast<std::uint64_t>(now.hi), std::bit_cast<std::uint64_t>(now.lo),
                 std::bit_cast<std::uint64_t>(period), end, true};
    phase.high = now.hi;
    phase.low = now.lo;
    return step;
}

}  // namespace

PhaseStep PrecisePhase::accumulate(double rate, double duration) noexcept {
    return advance(*this, rate, duration, nullptr);
}

PhaseStep PrecisePhase::accumulate(double rate, double duration, PhaseQuotientMemo& memo) noexcept {
    return advance(*this, rate, duration, &memo);
}

double PrecisePhase::fraction() const noexcept { return quotient({high, low}, period); }

double PrecisePhase::fraction(const PhaseQuotientMemo& memo) const noexcept {
    const DoubleDouble x{high, low};
    return memo_holds(&memo, x, period) ? memo.quotient : quotient(x, period);
}

// Bounds x(1 - y), xy and xy / n from below, and gives nothing unless all three are proven
// positive.
std::optional<FractionSplit::Bounds> FractionSplit::lower_bounds(double x, double y, std::uint32_t n) noexcept {
    namespace iv = dsp::interval;
    const dsp::Enclosure ex = iv::point(x), ey = iv::point(y);
    const dsp::Enclosure product = iv::mul(ex, ey);
    const double a = iv::mul(ex, iv::sub(iv::point(1.0), ey)).lower;
    const double b = product.lower;
    const double c = iv::div(product, iv::point(static_cast<double>(n))).lower;
    if (a > 0.0 && b > 0.0 && c > 0.0) return Bounds{a, b, c};
    return std::nullopt;
}

}  // namespace velmora::synth
