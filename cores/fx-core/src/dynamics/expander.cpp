/*
 * A sidechain copy of the input is filtered and measured, and three gates (left, right and one on
 * the louder side) turn the levels into smoothed attenuations in dB. Input and sidechain then pass
 * through the same lookahead ring, and the ring's output is scaled by a mix of the channel's own
 * and the linked attenuation. derive_floor must run after each change of values, since gate_step
 * and detect work from what it stores.
 */
#include "velmora/fx/dynamics/expander.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dynamics/value_steps.hpp"
#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

using detail::differs;
using detail::flush_subnormal;

// Positions in the value span. Inside Expander's methods the members ratio and listen hide names
// of the namespace, so these two entries carry a suffix.
enum Value : std::size_t {
    threshold, ratio_value, knee, max_attenuation, hysteresis, attack, hold, release, peak_decay_ms, blend, rms_ms,
    low_cut, high_cut, link, listen_value, dry_wet
};

// 1 for a time of exactly 0 ms, else 1 − exp(−1000/(t·fs)).
double time_coefficient_ms(double ms, double fs) { return ms == 0.0 ? 1.0 : -std::expm1(-1000.0 / (ms * fs)); }

std::uint64_t hold_samples(double ms, double fs) {
    const double samples = std::round(ms * 0.001 * fs);
    // The negated test also sends NaN to 0.
    if (!(samples > 0.0)) return 0;
    // 2^64 and above do not fit the integer, and converting them would be undefined.
    if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

// The attenuation in dB of the static curve for a level `distance` dB below the reference.
inline double curve_db(double distance, double ratio, double knee, double max_attenuation) {
    double e;
    // With ratio 3 and knee 6, a level at the reference gives t = 3, e = 0.75 and 1.5 dB; at
    // distance 3, e = 36/12 = 3 meets the straight line. With knee 0 the first two branches take
    // every number, so only a NaN reaches the division.
    if (distance <= -knee / 2.0) {
        e = 0.0;
    } else if (distance >= knee / 2.0) {
        e = distance;
    } else {
        const double t = distance + knee / 2.0;
        e = t * t / (2.0 * knee);
    }
    const double a = (ratio - 1.0) * e;
    return std::isnan(a) ? max_attenuation : std::min(max_attenuation, a);
}

}  // namespace

// Counts are in samples and do not scale with the rate: 480 is 10 ms at 48 kHz. Classes above 3
// use the last entry.
std::uint64_t Expander::lookahead_frames(std::uint8_t lookahead_class) {
    constexpr std::uint64_t frames[] = {0, 96, 240, 480};
    return frames[std::min<std::uint8_t>(lookahead_class, 3)];
}

Expander Expander::create(float sample_rate, std::uint8_t lookahead_class, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("expander descriptor shape");
    Expander x;
    x.sample_rate = static_cast<double>(sample_rate);
    const double fs = x.sample_rate;
    x.sidechain = ToneFilter::create(fs);
    x.sidechain.set_cutoffs(v[low_cut], v[high_cut], false);
    x.lookahead = LookaheadRing::zeroed(lookahead_frames(lookahead_class));
    x.attack_coefficient = time_coefficient_ms(v[attack], fs);
    x.release_coefficient = time_coefficient_ms(v[release], fs);
    // Kept as the factor that remains per sample; 0 ms gives 0, so the peak then has no memory.
    x.peak_decay = 1.0 - time_coefficient_ms(v[peak_decay_ms], fs);
    x.rms_coefficient = time_coefficient_ms(v[rms_ms], fs);
    // The detector runs ahead of the audio by the lookahead, so the hold grows by the same frames;
    // otherwise the gate would start closing that much too early on the delayed tail.
    x.hold_length = hold_samples(v[hold], fs) + x.lookahead.frames;
    x.listen = x.listen_target = std::isfinite(v[listen_value]) ? v[listen_value] : 0.0;
    // A one-pole glide with a 4 ms time constant; a non-finite rate makes it jump at once.
    x.listen_coefficient = std::isfinite(fs) ? -std::expm1(-1.0 / (0.004 * std::max(fs, 1.0))) : 1.0;
    std::copy(v.begin(), v.end(), x.values.begin());
    x.derive_floor();
    return x;
}

// Copies the curve parameters and finds the linear level from which the curve is surely flat. An
// open gate measures from threshold − hysteresis, and its knee ends half a knee above that:
// threshold −40, hysteresis 6 and knee 20 give max(−40, −36) = −36 dB, about 0.0158.
void Expander::derive_floor() {
    threshold_db = values[threshold];
    hysteresis_db = values[hysteresis];
    ratio = values[ratio_value];
    knee_db = values[knee];
    max_attenuation_db = values[max_attenuation];
    const double surely = std::max(threshold_db, threshold_db - hysteresis_db + knee_db / 2.0);
    // A relative margin of 1e-9 (9e-9 dB) is far above the rounding of the logarithm.
    const double floor = std::max(std::pow(10.0, surely / 20.0), 1e-12) * (1.0 + 1e-9);
    // An infinite floor is reached by no finite level, so detect then computes the real dB value.
    open_floor = std::isnan(floor) ? std::numeric_limits<double>::infinity() : floor;
}

void Expander::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("expander descriptor shape");
    // NaN never equals itself, so a span that holds one takes the full path on each call.
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    const double fs = sample_rate;
    if (differs(v[low_cut], values[low_cut]) || differs(v[high_cut], values[high_cut]))
        sidechain.set_cutoffs(v[low_cut], v[high_cut], true);
    if (differs(v[attack], values[attack])) attack_coefficient = time_coefficient_ms(v[attack], fs);
    if (differs(v[release], values[release])) release_coefficient = time_coefficient_ms(v[release], fs);
    if (differs(v[peak_decay_ms], values[peak_decay_ms])) peak_decay = 1.0 - time_coefficient_ms(v[peak_decay_ms], fs);
    if (differs(v[rms_ms], values[rms_ms])) rms_coefficient = time_coefficient_ms(v[rms_ms], fs);
    if (differs(v[hold], values[hold])) hold_length = hold_samples(v[hold], fs) + lookahead.frames;
    // A non-finite value leaves the previous target in place.
    if (std::isfinite(v[listen_value])) listen_target = v[listen_value];
    std::copy(v.begin(), v.end(), values.begin());
    derive_floor();
}

// Clears signal state but keeps parameters. Ring samples, nonzero count and position go back
// together, and listen jumps to its target instead of gliding.
void Expander::reset() {
    peak_left = mean_square_left = peak_right = mean_square_right = 0.0;
    left = right = linked = GateChannel{};
    detail::settle_and_clear(sidechain);
    std::fill(lookahead.samples.begin(), lookahead.samples.end(), 0.0f);
    lookahead.nonzero = 0;
    lookahead.position = 0;
    if (std::isfinite(listen_target)) listen = listen_target;
}

// Advances one gate by a sample. With threshold −40 and hysteresis 6, a closed gate opens at −40
// dB, and an open one restarts its hold as long as the level stays at −46 or above. Below that the
// countdown runs with the target frozen; once it is used up the gate closes, and in the same call
// the curve is measured from the threshold.
[[gnu::always_inline]] inline void Expander::gate_step(GateChannel& g, double level_db) const {
    const double t = threshold_db, t_close = threshold_db - hysteresis_db;
    double reference = t;
    bool held = false;
    if (level_db >= t) {
        g.open = true;
        g.hold_countdown = hold_length;
        reference = t_close;
    } else if (g.open && level_db >= t_close) {
        g.hold_countdown = hold_length;
        reference = t_close;
    } else if (g.open) {
        // Applies a hold that was shortened while the countdown was running.
        g.hold_countdown = std::min(g.hold_countdown, hold_length);
        if (g.hold_countdown > 0) {
            --g.hold_countdown;
            held = true;
        } else {
            g.open = false;
        }
    }
    if (!held) g.target_db = curve_db(reference - level_db, ratio, knee_db, max_attenuation_db);
    // The limit is applied again because a held target may predate a lower maximum or a ratio of
    // 1.
    const double effective = ratio == 1.0 ? 0.0 : std::min(max_attenuation_db, g.target_db);
    // Growing attenuation means the gate is closing and uses the release time; attack is for
    // opening.
    const double c = g.smoothed_db <= effective ? release_coefficient : attack_coefficient;
    g.smoothed_db = flush_subnormal(g.smoothed_db + (effective - g.smoothed_db) * c);
}

std::pair<float, float> Expander::process(float in_left, float in_right) {
    std::array<double, 2> s{static_cast<double>(in_left), static_cast<double>(in_right)};
    ToneFilter::process_section(sidechain.low_cut, s, true);
    ToneFilter::process_section(sidechain.high_cut, s, false);

    const double b = values[blend];
    const bool blend_between = b >= 0.0 && b <= 1.0;
    const double root_floor = open_floor * (1.0 + 1e-6), root_floor_squared = root_floor * root_floor;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    auto detect = [&](double x, double& peak, double& ms) {
        const double a = std::fabs(x);
        const double decayed = peak * peak_decay;
        // Rises at once and decays by a factor; a NaN sample fails the comparison and leaves the
        // decayed peak.
        peak = a > decayed ? a : decayed;
        ms += (x * x - ms) * rms_coefficient;
        // The mean square is a squared level, so 1e-24 matches the peak's 1e-12, the −240 dB at
        // which the logarithm below is floored.
        if (peak < 1e-12) peak = 0.0;
        if (ms < 1e-24) ms = 0.0;
        // A level surely above the threshold plus half the knee opens the gate on a flat part
        // of the curve whatever its exact dB value, so +∞ stands in for it. A blend in [0, 1]
        // lies between the peak and the RMS level, so both above the floor (with a margin for
        // the rounding of the root and the blend) settle it without the root.
        if (blend_between && peak >= root_floor && ms >= root_floor_squared) return infinity;
        const double level = b == 0.0 ? peak : peak + b * (std::sqrt(ms) - peak);
        if (level >= open_floor) return infinity;
        return 20.0 * std::log10(std::max(level, 1e-12));
    };
    const double db_left = detect(s[0], peak_left, mean_square_left);
    const double db_right = detect(s[1], peak_right, mean_square_right);
    gate_step(left, db_left);
    gate_step(right, db_right);
    gate_step(linked, std::isnan(db_left) || db_right > db_left ? db_right : db_left);

    // Input and filtered sidechain share one ring, so listening and the dry path have the same
    // delay as the gated signal.
    const LookaheadFrame delayed = LookaheadGate::push(
        lookahead, {in_left, in_right, static_cast<float>(s[0]), static_cast<float>(s[1])});

    listen = smooth_toward(listen, listen_target, listen_coefficient);
    const double v = listen;
    const double wet = values[dry_wet];
    if (v == 1.0) return {delayed[2], delayed[3]};
    // Both shortcuts return ring output, so the delay does not change with the mix.
    if (v == 0.0 && wet == 0.0) return {delayed[0], delayed[1]};
    const double k = values[link];
    // Link mixes in dB: own 12, linked 6 and link 0.5 give 9 dB, a gain of about 0.355, and half
    // wet makes that a factor of about 0.677.
    auto channel = [&](const GateChannel& own, double x, double side) {
        const double attenuation = linked.smoothed_db + (own.smoothed_db - linked.smoothed_db) * (1.0 - k);
        const double gain = attenuation == 0.0 ? 1.0 : std::pow(10.0, attenuation / -20.0);
        const double y = x * (1.0 + wet * (gain - 1.0));
        return static_cast<float>(y + v * (side - y));
    };
    return {channel(left, delayed[0], delayed[2]), channel(right, delayed[1], delayed[3])};
}

}  // namespace velmora::fx
