/*
 * Each channel runs a detector filter whose band level drives an envelope in dB, and a bell filter
 * at the same frequency is retuned with that envelope on every sample. process advances both
 * envelopes before it calls channel_output, because the linked envelope needs the pair. Parameters
 * stay in values: update_parameters derives coefficients only for entries that changed, and the
 * audio path reads the others straight from the array.
 */
#include "velmora/fx/dynamics/dynamic_eq.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "dynamics/value_steps.hpp"
#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

using detail::differs;
using detail::flush_subnormal;

enum Value : std::size_t {
    frequency, q, static_gain, range, threshold, ratio, knee, attack, release, blend, rms_ms, link, listen
};

// On silent input the decaying states stop at exact zero instead of running on subnormals.
double filter_step(TptSvf64& f, double x) {
    const double band = f.process(x).band;
    if (x == 0.0) detail::flush_states(f);
    return band;
}

}  // namespace

DynamicEq DynamicEq::create(float sample_rate, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("dynamic EQ descriptor shape");
    DynamicEq d;
    d.sample_rate = sample_rate;
    for (DynamicEqChannel* c : {&d.left, &d.right}) {
        c->detector = TptSvf64::create(sample_rate);
        c->bell = TptSvf64::create(sample_rate);
    }
    // NaN differs from any number, so the update below derives every coefficient.
    d.values.fill(std::numeric_limits<double>::quiet_NaN());
    d.update_parameters(v);
    return d;
}

void DynamicEq::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("dynamic EQ descriptor shape");
    // Only the detectors are set here; the bells take frequency and q in channel_output, together
    // with the moving gain.
    if (differs(v[frequency], values[frequency]) || differs(v[q], values[q])) {
        left.detector.set_cutoff_q(v[frequency], v[q]);
        right.detector.set_cutoff_q(v[frequency], v[q]);
    }
    // The share of the overshoot to be applied: ratio 4 gives 0.75, so 8 dB over asks for 6 dB.
    // Ratio 1 gives 0, which makes process skip the level.
    if (differs(v[ratio], values[ratio])) slope = static_cast<float>(1.0 - 1.0 / v[ratio]);
    const double fs = static_cast<double>(sample_rate);
    // One-pole step per sample: 10 ms at 48 kHz gives 1 − exp(−1/480), about 0.00208. expm1 keeps
    // the digits a plain subtraction from 1 would lose.
    auto coefficient = [fs](double ms) { return -std::expm1(-1000.0 / (ms * fs)); };
    if (differs(v[attack], values[attack])) attack_coefficient = static_cast<float>(coefficient(v[attack]));
    if (differs(v[release], values[release])) release_coefficient = static_cast<float>(coefficient(v[release]));
    if (differs(v[rms_ms], values[rms_ms]))
        rms_coefficient = static_cast<double>(static_cast<float>(coefficient(v[rms_ms])));
    std::copy(v.begin(), v.end(), values.begin());
}

void DynamicEq::reset() {
    for (DynamicEqChannel* c : {&left, &right}) {
        c->detector.ic1 = c->detector.ic2 = c->bell.ic1 = c->bell.ic2 = 0.0;
        c->mean_square = 0.0;
        c->envelope = 0.0f;
    }
}

// Blends the channel's own envelope with the common one, limits it to the range and gives it the
// sign of the range. With range −6, static gain 2 and an envelope of 4, the bell is set to 2 − 4 =
// −2 dB. At listen 1 the detector band replaces the output.
float DynamicEq::channel_output(DynamicEqChannel& c, double x, double band, float common) const {
    const double e = static_cast<double>(c.envelope) + static_cast<double>(common - c.envelope) * values[link];
    const double span = std::fabs(static_cast<double>(static_cast<float>(values[range])));
    const double amount = e < span ? e : span;  // NaN takes the range
    const double dynamic = values[range] < 0.0 ? -amount : amount;
    const double mix = c.bell.set_cutoff_gain(values[frequency], values[q], values[static_gain] + dynamic);
    const double y = x + mix * c.bell.k * filter_step(c.bell, x);
    return static_cast<float>(y + (band - y) * values[listen]);
}

std::pair<float, float> DynamicEq::process(float in_left, float in_right) {
    const auto range_f = static_cast<float>(values[range]);
    const float span = std::fabs(range_f);
    const auto threshold_f = static_cast<float>(values[threshold]);
    const auto knee_f = static_cast<float>(values[knee]);
    const double b = values[blend];
    double bands[2];
    DynamicEqChannel* channels[2] = {&left, &right};
    const double inputs[2] = {static_cast<double>(in_left), static_cast<double>(in_right)};
    for (std::size_t i = 0; i < 2; ++i) {
        DynamicEqChannel& c = *channels[i];
        const double x = inputs[i];
        const double band = c.detector.k * filter_step(c.detector, x);
        bands[i] = band;
        c.mean_square = flush_subnormal(c.mean_square + (band * band - c.mean_square) * rms_coefficient);
        float target = 0.0f;
        // Without range or slope the target is 0 and the envelope releases, while the detector and
        // mean square above keep running.
        if (range_f != 0.0f && slope != 0.0f) {
            const double magnitude = std::fabs(band);
            const double level = b == 0.0 ? magnitude : magnitude + b * (std::sqrt(c.mean_square) - magnitude);
            const float over = 20.0f * std::log10(std::max(static_cast<float>(level), 1e-6f)) - threshold_f;
            float gr;
            // Quadratic knee: slope 0.75 and knee 6 give 0.75·9/12 = 0.5625 dB at the threshold,
            // and 2.25 dB at 3 dB over, where the straight line takes over at the same value.
            if (knee_f > 0.0f && knee_f / 2.0f > std::fabs(over)) {
                const float t = over + knee_f / 2.0f;
                gr = slope * t * t / (2.0f * knee_f);
            } else {
                gr = over > 0.0f ? slope * over : 0.0f;
            }
            target = std::isnan(gr) ? span : std::min(span, gr);
        }
        const float step = (target - c.envelope) * (target > c.envelope ? attack_coefficient : release_coefficient);
        const float next = c.envelope + step;
        c.envelope = std::fabs(next) < FLT_MIN ? 0.0f : next;
    }
    // The larger envelope wins, and a NaN on one side yields to the other: isnan covers the left,
    // the failed comparison the right.
    const float common = std::isnan(left.envelope) || right.envelope > left.envelope ? right.envelope : left.envelope;
    const float yl = channel_output(left, inputs[0], bands[0], common);
    const float yr = channel_output(right, inputs[1], bands[1], common);
    return {yl, yr};
}

}  // namespace velmora::fx
