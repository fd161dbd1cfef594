/*
 * Picks resonant peaks from a power spectrum, generates Hann window slices, and searches pitch
 * candidates for harmonics. find_peaks refines each accepted local maximum between bins and scores
 * it by its level above the floor and its prominence over the surroundings; place then keeps the
 * strongest ones that are far enough apart. The surroundings are averaged through prefix sums,
 * which must belong to the same spectrum: the difference of two entries is the power of the bins
 * from the first index up to, but not including, the second.
 */
#include "velmora/fx/resonance/peaks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace resonance {

namespace {

// Bin positions are signed so that window ends below 0 cannot wrap.
using Bin = std::int64_t;

// floor/ceil results as bins: NaN is 0, the rest saturates well inside the signed range.
Bin to_bin(double v) {
    if (!(v == v)) return 0;
    return static_cast<Bin>(std::clamp(v, -4.0e18, 4.0e18));
}

double level_db(double p) { return 10.0 * std::log10(std::max(p, 1e-18)); }

// Total order of doubles (−NaN < −inf < ... < −0 < +0 < ... < +inf < NaN) as a signed key.
std::int64_t order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    // Negative doubles have bit patterns that grow with magnitude; flipping the lower 63 bits
    // reverses them, so −2 sorts below −1.
    return bits < 0 ? bits ^ std::int64_t{0x7fffffffffffffff} : bits;
}

struct Means {
    std::span<const double> prefix;

    // Mean power over bins [start, end); 0 for an empty range.
    double over(Bin start, Bin end) const {
        if (end <= start) return 0.0;
        if (static_cast<std::uint64_t>(end) >= prefix.size())
            dsp::detail::stop_broken("peak neighbourhood beyond the prefix sums");
        return (prefix[static_cast<std::size_t>(end)] - prefix[static_cast<std::size_t>(start)]) /
               static_cast<double>(end - start);
    }
};

// The local level around bin e: the louder near neighbourhood, or 0.45 of the louder far one.
double local_level(const Means& means, Bin e, Bin n) {
    // The gap keeps the peak's own flanks out of the averages. For e = 100 it is 2 and the near
    // width 10, so bins 88 to 97 and 103 to 112 are averaged.
    const Bin gap = std::max<Bin>(2, e / 35);
    const Bin near = std::max<Bin>(5, e / 10);
    const Bin far = e < 44 ? 10 : e / 4;
    const Bin left_end = e < gap ? 0 : e - gap;
    const Bin right_start = std::min(n, e + 1 + gap);
    // Left ranges begin at bin 1 at the lowest, which leaves out bin 0. An empty side averages to
    // 0, so the other side decides.
    auto left = [&](Bin width) { return means.over(std::max<Bin>(1, e - gap - width), left_end); };
    auto right = [&](Bin width) { return means.over(right_start, std::min(n, e + 1 + gap + width)); };
    // fmax passes a NaN mean over.
    const double near_level = std::fmax(left(near), right(near));
    const double far_level = 0.45 * std::fmax(left(far), right(far));
    return std::fmax(std::fmax(near_level, far_level), 1e-18);
}

void place(PeakSlots& slots, double f, double s, double spacing) {
    // A neighbour with an equal or better score rejects the newcomer. This check must finish
    // before any slot is cleared, or a rejected peak could still erase others.
    for (const Peak& slot : slots)
        if (std::fabs(slot.frequency - f) < spacing && slot.score >= s) return;
    for (Peak& slot : slots)
        if (std::fabs(slot.frequency - f) < spacing) slot = Peak{};
    Peak* weakest = &slots[0];
    for (Peak& slot : slots)
        if (order_key(slot.score) < order_key(weakest->score)) weakest = &slot;
    if (s > weakest->score) *weakest = Peak{f, s};
}

}  // namespace

PeakSlots find_peaks(std::span<const double> power, std::span<const double> prefix, double bin_hz,
                     const PeakSettings& settings) {
    PeakSlots slots{};
    const auto n = static_cast<Bin>(power.size());
    // Limits of 1 and n − 2 guarantee two neighbours for each bin examined; fewer than three bins
    // yield an empty result.
    const Bin e0 = std::max<Bin>(1, to_bin(std::floor(settings.low_hz / bin_hz)));
    const Bin e1 = std::min<Bin>(n - 2, to_bin(std::ceil(settings.high_hz / bin_hz)));
    if (e1 < e0) return slots;
    // The gate lies about 1.5 dB under the floor because interpolation can lift a level above its
    // bin; the refined level is tested later.
    const double gate = 0.7 * std::pow(10.0, 0.1 * settings.floor_db);
    const Means means{prefix};
    for (Bin e = e0; e <= e1; ++e) {
        const auto k = static_cast<std::size_t>(e);
        const double p = power[k];
        if (!(p >= gate && p > power[k - 1] && p > power[k + 1])) continue;
        const double a = level_db(power[k - 1]);
        const double b = level_db(p);
        const double c = level_db(power[k + 1]);
        // Levels of −20, −10 and −16 dB give an offset of 0.125 bins and a level of −9.875 dB.
        // Three equal levels, possible at the 1e-18 limit, give NaN, which the negated test below
        // discards.
        const double o = std::clamp(0.5 * (a - c) / (a - 2.0 * b + c), -0.5, 0.5);
        const double level = b - 0.25 * (a - c) * o;
        if (!(level >= settings.floor_db)) continue;
        const double f = (static_cast<double>(e) + o) * bin_hz;
        if (!(settings.low_hz <= f && f <= settings.high_hz)) continue;
        const double local = local_level(means, e, n);
        // std::clamp needs an upper bound no smaller than the lower one, so a negative or NaN cap
        // has to stop here.
        if (!(settings.cut_cap >= 0.0)) dsp::detail::stop_broken("peak cut cap below 0 or not a number");
        // The first factor fades in over 12 dB above the floor. A peak 6 dB above it that beats
        // the required prominence by 10 dB scores 0.5 × 6.5 = 3.25, if the cap allows 6.5.
        const double s = std::clamp((level - settings.floor_db) / 12.0, 0.0, 1.0) *
                         std::clamp(0.65 * (level - 10.0 * std::log10(local) - settings.prominence_db), 0.0,
                                    settings.cut_cap);
        if (!(s > 0.0)) continue;
        // Spacing is at least 2.25 bins and grows with frequency: 1600 Hz with a notch_q of 4 asks
        // for 250 Hz.
        place(slots, f, s, std::fmax(2.25 * bin_hz, f / (1.6 * settings.notch_q)));
    }
    return slots;
}

// Returns entries start to end − 1 of a window with period n, so a long window can be built in
// pieces. For n = 4 the full period is 0, 0.5, 1, 0.5.
std::vector<float> periodic_hann_window(std::uint64_t n, std::uint64_t start, std::uint64_t end) {
    if (end <= start) return {};
    if (n == 0) dsp::detail::stop_broken("Hann window of length 0");
    std::vector<float> w;
    w.reserve(static_cast<std::size_t>(end - start));
    const auto length = static_cast<double>(n);
    for (std::uint64_t i = start; i < end; ++i)
        w.push_back(static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / length)));
    return w;
}

}  // namespace resonance

namespace octave {

// Resumes at position, which the caller keeps, so repeated calls continue after the last match.
// Stopping at the first valid candidate not above the limit relies on falling frequency order.
HarmonicStep next_harmonic(std::span<const HarmonicCandidate> candidates, std::size_t& position,
                           double lower_limit_hz, double fundamental_hz, double reference_amplitude,
                           bool& finished) {
    for (; position < candidates.size(); ++position) {
        const HarmonicCandidate& c = candidates[position];
        if (c.valid != 1) continue;
        if (!(c.frequency > lower_limit_hz)) {
            finished = true;
            return {HarmonicOutcome::Stop, c.frequency, 0.0};
        }
        const double r = c.frequency / fundamental_hz;
        // With a 100 Hz fundamental, 303 Hz passes and 308 Hz does not; the 1.95 bound excludes
        // the fundamental itself.
        if (r >= 1.95 && std::fabs(r - std::round(r)) < 0.05 && c.amplitude >= 0.965 * reference_amplitude) {
            ++position;
            return {HarmonicOutcome::Found, c.frequency, c.amplitude};
        }
    }
    // Running out of candidates leaves finished unchanged.
    return {};
}

}  // namespace octave

}  // namespace velmora::fx
