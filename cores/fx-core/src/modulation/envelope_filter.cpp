/*
 * Sweeps a filter over each stereo channel, driven by the input level. process passes both inputs
 * through the sidechain tone filter, follows their levels, maps each envelope to a cutoff and
 * hands it to channel_output, which filters and mixes the sample. Parameters arrive as one array:
 * derive turns changed entries into coefficients, while others are read straight from values in
 * each frame. create must set the sample rate before derive runs, and update_parameters must call
 * derive before it replaces values, because derive compares old with new.
 */
#include "velmora/fx/modulation/envelope_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dynamics/value_steps.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/modulation/envelope_idle.hpp"

namespace velmora::fx {

namespace {

using detail::differs;

// Positions in the parameter array, so the order must match whoever fills it.
enum Value : std::size_t {
    base_cutoff, span, resonance, dry_wet, morph, sweep_direction, protection_hz, wet_trim, sensitivity, attack,
    release, shape, link, low_cut, high_cut, blend, rms_ms, listen_value
};

constexpr double butterworth_q = 0.7071067811865476;

// 1 − exp(−1000/(t·fs)), rounded through f32 as the detector's coefficients are kept.
double time_coefficient_ms(double ms, double fs) {
    // expm1 keeps precision when the exponent is tiny: 10 ms at 48000 Hz gives about 0.00208. A
    // time of 0 gives 1, an immediate jump.
    return static_cast<double>(static_cast<float>(-std::expm1(-1000.0 / (ms * fs))));
}

double smoothing_coefficient(double seconds, double fs) {
    return std::isfinite(fs) ? -std::expm1(-1.0 / (seconds * std::max(fs, 1.0))) : 1.0;
}

// Advances the glide by one sample, so it runs once per frame; a call per channel would double its
// speed.
double step(EnvelopeFilter::Smoothed& s) {
    s.current = smooth_toward(s.current, s.target, s.coefficient);
    return s.current;
}

}  // namespace

EnvelopeFilter EnvelopeFilter::create(float sample_rate, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("envelope filter descriptor shape");
    EnvelopeFilter e;
    e.sample_rate = sample_rate;
    const auto fs = static_cast<double>(sample_rate);
    e.sidechain = ToneFilter::create(fs);
    e.protection_left = e.protection_right = TptSvf64::create(sample_rate);
    e.swept_left = e.swept_right = TptSvf64::create(sample_rate);
    e.peak_decay = std::exp(-1000.0 / (8.0 * fs));
    Values values;
    std::copy(v.begin(), v.end(), values.begin());
    // The flag forces every derivation, since e.values is not filled until the end.
    e.derive(values, true);
    e.direction.current = e.direction.target = std::isfinite(v[sweep_direction]) ? v[sweep_direction] : 0.0;
    e.direction.coefficient = smoothing_coefficient(0.005, fs);
    e.listen.current = e.listen.target = std::isfinite(v[listen_value]) ? v[listen_value] : 0.0;
    e.listen.coefficient = smoothing_coefficient(0.004, fs);
    e.values = values;
    return e;
}

void EnvelopeFilter::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("envelope filter descriptor shape");
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    Values next;
    std::copy(v.begin(), v.end(), next.begin());
    derive(next, false);
    // A non-finite value leaves the old target in place, so the glide never heads for NaN or
    // infinity.
    if (std::isfinite(next[sweep_direction])) direction.target = next[sweep_direction];
    if (std::isfinite(next[listen_value])) listen.target = next[listen_value];
    values = next;
}

void EnvelopeFilter::derive(const Values& v, bool all) {
    const auto fs = static_cast<double>(sample_rate);
    auto changed = [&](std::size_t i) { return all || differs(v[i], values[i]); };
    if (changed(attack)) attack_coefficient = time_coefficient_ms(v[attack], fs);
    if (changed(release)) release_coefficient = time_coefficient_ms(v[release], fs);
    if (changed(rms_ms)) rms_coefficient = time_coefficient_ms(v[rms_ms], fs);
    // At build the cut-offs apply at once; later they glide.
    if (changed(low_cut) || changed(high_cut)) sidechain.set_cutoffs(v[low_cut], v[high_cut], !all);
    if (changed(protection_hz)) {
        protection_left.set_cutoff_q(v[protection_hz], butterworth_q);
        protection_right.set_cutoff_q(v[protection_hz], butterworth_q);
    }
    if (changed(base_cutoff) || changed(span)) {
        const double limit = 0.45 * fs;
        // At 48000 Hz with base 200 and span 3, the limit is 21600, max_cutoff 1600 and log_span
        // ln 8, about 2.08. A NaN top falls back to the limit.
        min_cutoff = std::clamp(v[base_cutoff], 20.0, limit);
        const double top = min_cutoff * std::exp2(v[span]);
        max_cutoff = std::isnan(top) ? limit : std::min(limit, top);
        log_span = std::log(max_cutoff / min_cutoff);
    }
    if (changed(sensitivity)) sensitivity_level = std::pow(10.0, v[sensitivity] * 0.05);
    if (changed(wet_trim)) wet_gain = std::pow(10.0, v[wet_trim] * 0.05);
}

// Clears signal history only: derived coefficients and targets stay, and both glides jump to their
// targets if these are finite.
void EnvelopeFilter::reset() {
    TptSvf64::clear_groups({std::span(&protection_left, 1), std::span(&protection_right, 1), std::span(&swept_left, 1),
                            std::span(&swept_right, 1)});
    left = right = Detector{};
    detail::settle_and_clear(sidechain);
    if (std::isfinite(direction.target)) direction.current = direction.target;
    if (std::isfinite(listen.target)) listen.current = listen.target;
    cutoffs = {0.0f, 0.0f};
}

bool EnvelopeFilter::is_idle(double current_dry_wet, double current_listen, double current_protection) const {
    const EnvelopeIdleFields f{values[dry_wet], values[protection_hz], {&swept_left, &swept_right},
                               {&protection_left, &protection_right}, &sidechain, listen.current, listen.target};
    return envelope_filter_is_idle(f, current_dry_wet, current_listen, current_protection);
}

double EnvelopeFilter::channel_output(TptSvf64& swept, TptSvf64& protection, double x, double side, double cutoff,
                                      double amount, double v) const {
    swept.set_cutoff_q(cutoff, values[resonance]);
    const TptSvf64::Outputs o = swept.process(x);
    detail::flush_states(swept);
    const double band = swept.k * o.band;
    const double low = o.low;
    const double high = x - band - low;
    const double m = values[morph];
    // Morph -1 gives low, 0 band and 1 high; -0.25 mixes 0.75 band with 0.25 low.
    const double shaped = band + ((m < 0.0 ? low : high) - band) * std::fabs(m);
    const double d = shaped * wet_gain - x;
    const TptSvf64::Outputs q = protection.process(d);
    detail::flush_states(protection);
    // d is the change the filter makes to the dry signal. With amount 1 only its high-pass part
    // remains, so the sweep leaves the dry lows largely alone.
    const double p = d - amount * (protection.k * q.band + q.low);
    const double wet = values[dry_wet];
    // Both filters have already run, so their states follow the input while the exact dry sample
    // is returned, even if p is not finite.
    if (wet == 0.0 && v == 0.0) return x;
    const double y = x + wet * p;
    return y + (side - y) * v;
}

std::pair<float, float> EnvelopeFilter::process(float in_left, float in_right) {
    std::array<double, 2> s{static_cast<double>(in_left), static_cast<double>(in_right)};
    ToneFilter::process_section(sidechain.low_cut, s, true);
    ToneFilter::process_section(sidechain.high_cut, s, false);

    const double b = values[blend];
    auto follow = [&](Detector& d, double x) {
        const double a = std::fabs(x);
        const double decayed = d.peak * peak_decay;
        d.peak = a > decayed ? a : decayed;  // a NaN sample leaves the decayed peak
        d.mean_square += (x * x - d.mean_square) * rms_coefficient;
        // Blend 0 takes the peak and 1 the RMS level.
        const double t = d.peak + b * (std::sqrt(std::max(d.mean_square, 0.0)) - d.peak);
        d.envelope += (t - d.envelope) * (t > d.envelope ? attack_coefficient : release_coefficient);
        // Snaps tiny tails to zero so decays do not end in slow denormals; 1e-30 is 1e-15 squared,
        // as the mean is in squared units.
        if (d.envelope < 1e-15) d.envelope = 0.0;
        if (d.peak < 1e-15) d.peak = 0.0;
        if (d.mean_square < 1e-30) d.mean_square = 0.0;
    };
    follow(left, s[0]);
    follow(right, s[1]);
    // A NaN on the right fails the comparison and yields the left, so common is NaN only when both
    // are.
    const double common = std::isnan(left.envelope) || right.envelope > left.envelope ? right.envelope : left.envelope;
    const double dir = step(direction);

    const double k = values[link], sh = values[shape];
    auto cutoff_of = [&](double envelope) {
        double x = envelope + (common - envelope) * k;
        // With sensitivity_level 0.1 and a linked envelope of 0.3, x is 0.75; full shape bends it
        // to 0.84375, and full direction then mirrors it to 0.15625.
        x = x / (sensitivity_level + x);
        x = x + (x * x * (3.0 - 2.0 * x) - x) * sh;
        x = x + (1.0 - 2.0 * x) * dir;
        // (max ÷ min)^x with the logarithm of the ratio kept from the last retune.
        return min_cutoff * std::exp(x * log_span);
    };
    const double cut_left = cutoff_of(left.envelope), cut_right = cutoff_of(right.envelope);
    cutoffs = {static_cast<float>(cut_left), static_cast<float>(cut_right)};

    // Below 20 Hz the protection fades out: 10 gives 0.5 and 0 gives none.
    const double amount = std::min(values[protection_hz] / 20.0, 1.0);
    const double v = step(listen);
    const double yl = channel_output(swept_left, protection_left, static_cast<double>(in_left), s[0], cut_left, amount, v);
    const double yr =
        channel_output(swept_right, protection_right, static_cast<double>(in_right), s[1], cut_right, amount, v);
    return {static_cast<float>(yl), static_cast<float>(yr)};
}

}  // namespace velmora::fx
