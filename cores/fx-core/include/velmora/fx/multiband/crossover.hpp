#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {

// Keeps subnormal values out of 64-bit filter states.
inline double flush_subnormal(double v) { return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v; }

// A three-band Linkwitz–Riley crossover of one channel: two fourth-order pairs (each two
// Butterworth sections at one frequency) and an all-pass at the high frequency that keeps the
// low band in phase with the mid and high bands, so the three bands sum to an all-pass. Built
// and retuned on the control side; split and bands run per sample and never allocate.
struct Crossover {
    static constexpr double butterworth_q = 0.7071067811865476;

    // Low pair, high pair, then the phase section.
    std::array<TptSvf64, 5> sections;

    struct Split {
        double low;
        double high;
    };
    struct Bands {
        double low;
        double mid;
        double high;
    };

    // (low, high) made finite and clamped so that low sits at least a whole tone below high and
    // high below min(0.45·fs, 20000) Hz.
    static std::pair<double, double> clamp_frequencies(float sample_rate, double low, double high);

    // An already clamped pair.
    static Crossover create(float sample_rate, std::pair<double, double> frequencies);

    // One sample through two equal sections A and B: the fourth-order low-pass and its matching
    // high-pass, which sum to A's all-pass.
    static Split split(TptSvf64& a, TptSvf64& b, double x);

    // One sample into low, mid and high.
    Bands bands(double x);

    // New cutoffs for every section; the integrator states stay.
    void retune(std::pair<double, double> frequencies);

    void clear() { TptSvf64::clear_groups({sections}); }

    bool is_idle() const {
        for (const TptSvf64& s : sections)
            if (s.ic1 != 0.0 || s.ic2 != 0.0) return false;
        return true;
    }
};

inline Crossover::Split Crossover::split(TptSvf64& a, TptSvf64& b, double x) {
    const TptSvf64::Outputs oa = a.process(x);
    const TptSvf64::Outputs ob = b.process(oa.low);
    a.ic1 = flush_subnormal(a.ic1);
    a.ic2 = flush_subnormal(a.ic2);
    b.ic1 = flush_subnormal(b.ic1);
    b.ic2 = flush_subnormal(b.ic2);
    // A's high-pass, plus its low-pass, minus k·band again: A's all-pass less the low band, in
    // this order so every build rounds it alike.
    const double high = ((((x - a.k * oa.band) - oa.low) + oa.low) - a.k * oa.band) - ob.low;
    return {ob.low, high};
}

inline Crossover::Bands Crossover::bands(double x) {
    const Split lower = split(sections[0], sections[1], x);
    const Split upper = split(sections[2], sections[3], lower.high);
    TptSvf64& phase = sections[4];
    const TptSvf64::Outputs o = phase.process(lower.low);
    phase.ic1 = flush_subnormal(phase.ic1);
    phase.ic2 = flush_subnormal(phase.ic2);
    return {lower.low - 2.0 * phase.k * o.band, upper.low, upper.high};
}

}  // namespace velmora::fx
