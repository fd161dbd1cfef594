#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

// The trapezoidal (topology-preserving) state-variable filter in 64 bits, one channel of
// integrator states. Retuning returns early when nothing changed and evaluates the tangent only
// when the cutoff changed, so callers may retune every control period.
struct TptSvf64 {
    double sample_rate = 48000.0;
    double cutoff = 1000.0;  // Hz, the clamped value last designed
    double k = 1.0;          // damping, 1/q
    double g = 0.0;          // tan(π·fc/fs)
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double ic1 = 0.0;
    double ic2 = 0.0;

    struct Outputs {
        double band;
        double low;
    };

    // A non-finite rate counts as 48000, others are at least 8000; fc = min(1000, 0.45·fs), k = 1.
    static TptSvf64 create(float sample_rate);

    // Cutoff clamped to [20, 0.45·fs] (1000 when not finite), q to [0.25, 32] (1).
    void set_cutoff_q(double cutoff_hz, double q);
    void set_cutoff_q_f32(float cutoff_hz, float q);
    // The bell: gain clamped to ±48 dB (0 when not finite), k = 1/(q·A) with A = 10^(gain/40).
    // Returns A² - 1, the mix of k·band that gives the bell output x + (A² - 1)·k·band.
    double set_cutoff_gain(double cutoff_hz, double q, double gain_db);

    // Zeroes the integrator states of every section of up to four groups (`blocks` counts as one
    // when it is not empty); coefficients, cutoff and damping stay.
    static void clear_groups(std::initializer_list<std::span<TptSvf64>> groups,
                             std::span<std::array<TptSvf64, 4>> blocks = {}) {
        if (groups.size() + (blocks.empty() ? 0 : 1) > 4) [[unlikely]]
            dsp::detail::stop_broken("more than four filter groups");
        for (const auto group : groups)
            for (TptSvf64& f : group) f.ic1 = f.ic2 = 0.0;
        for (auto& block : blocks)
            for (TptSvf64& f : block) f.ic1 = f.ic2 = 0.0;
    }

    // One sample through this filter's own states. Audio thread.
    Outputs process(double x) { return run(x, ic1, ic2); }
    // One sample through a caller's pair of states with these coefficients.
    Outputs run(double x, double& s1, double& s2) const {
        const double d = x - s2;
        const double band = a1 * s1 + a2 * d;
        const double low = s2 + a2 * s1 + a3 * d;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;
        return {band, low};
    }
    double high(double x, const Outputs& o) const { return x - k * o.band - o.low; }

private:
    void retune(double clamped_cutoff, double new_k);
};

}  // namespace velmora::fx
