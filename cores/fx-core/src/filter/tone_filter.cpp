/*
 * Turns cutoff frequencies into smoothed targets for a low-cut and a high-cut section that share
 * one smoothing coefficient. set_cutoffs() checks the usable range and passes each frequency to
 * tune(), which sets a coefficient target and a mix target. When the filter is not running, tune()
 * also applies the targets at once and clears the state.
 */
#include "velmora/fx/filter/tone_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>

#include "velmora/base/fatal.hpp"

namespace velmora::fx {

namespace {

void tune(ToneSection& s, double frequency, double sample_rate, double limit, bool running) {
    if (frequency > 0.0 && std::isfinite(frequency)) {
        // fmin/fmax ignore a NaN limit, as the tangent below then yields a NaN that is dropped.
        const double f = std::fmin(std::fmax(frequency, 10.0), limit);
        const double w = std::tan(std::numbers::pi * f / sample_rate);
        const double g = w / (w + 1.0);
        if (std::isfinite(g)) s.coefficient_target = g;
        s.mix_target = 1.0;
    } else {
        // An unusable frequency only takes the mix target to 0; the coefficient target keeps its
        // last value.
        s.mix_target = 0.0;
    }
    s.mix_settled = false;
    s.coefficient_settled = false;
    if (!running) {
        s.mix = s.mix_target;
        if (std::isfinite(s.coefficient_target)) s.coefficient = s.coefficient_target;
        s.state_left = 0.0;
        s.state_right = 0.0;
    }
}

}  // namespace

ToneFilter ToneFilter::create(double sample_rate) {
    const double smoothing = std::isfinite(sample_rate) ? time_coefficient(0.012, std::fmax(sample_rate, 1.0)) : 1.0;
    ToneFilter f;
    for (ToneSection* s : {&f.low_cut, &f.high_cut}) {
        *s = ToneSection{};
        s->coefficient_smoothing = smoothing;
        s->mix_smoothing = smoothing;
    }
    f.sample_rate = sample_rate;
    return f;
}

void ToneFilter::set_cutoffs(double low_hz, double high_hz, bool running) {
    const double limit = 0.45 * sample_rate;
    if (limit < 10.0) {
        char text[96];
        const int n = std::snprintf(text, sizeof text, "tone filter cutoff range is invalid: 10 > %g", limit);
        // snprintf returns the untruncated length, so it is capped at 95, and a negative error
        // result gives an empty text.
        base::fatal(std::string_view(text, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1) : 0));
    }
    tune(low_cut, low_hz, sample_rate, limit, running);
    tune(high_cut, high_hz, sample_rate, limit, running);
}

}  // namespace velmora::fx
