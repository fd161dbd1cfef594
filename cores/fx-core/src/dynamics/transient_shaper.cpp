/*
 * Two envelope followers, one fast and one slow, track each channel's rectified signal after an
 * optional low cut. Where the fast one leads, the signal is rising and attack gain applies; where
 * it trails, sustain gain applies. The low cut shapes only the detection, and the gain acts on the
 * unfiltered input.
 */
#include "velmora/fx/dynamics/transient_shaper.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"

namespace velmora::fx {

namespace {

enum Value : std::size_t { attack_db, sustain_db, fast_ms, slow_ms, link, low_cut_hz, output_db, dry_wet };

void check_shape(std::span<const double> v) {
    if (v.size() != TransientShaper::value_count) dsp::detail::stop_broken("transient shaper descriptor shape");
}

float envelope_coefficient(double ms, double fs) { return static_cast<float>(-std::expm1(-1000.0 / (ms * fs))); }

}  // namespace

TransientShaper TransientShaper::create(float sample_rate, std::span<const double> v) {
    check_shape(v);
    TransientShaper t;
    t.sample_rate = sample_rate;
    t.apply(v, true);
    return t;
}

void TransientShaper::update_parameters(std::span<const double> v) {
    check_shape(v);
    apply(v, false);
}

// With all set, every coefficient is derived regardless of the kept values; otherwise only changed
// ones are, and a NaN counts as changed.
void TransientShaper::apply(std::span<const double> v, bool all) {
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return all || !(v[i] == values[i]); };
    if (changed(fast_ms)) fast_coefficient = envelope_coefficient(v[fast_ms], fs);
    if (changed(slow_ms)) slow_coefficient = envelope_coefficient(v[slow_ms], fs);
    if (changed(low_cut_hz))
        low_cut = v[low_cut_hz] == 0.0 ? 0.0f
                                       : static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * v[low_cut_hz] / fs));
    if (changed(output_db)) output_gain = static_cast<float>(std::pow(10.0, v[output_db] * 0.05));
    std::copy(v.begin(), v.end(), values.begin());
}

std::pair<float, float> TransientShaper::process(float l, float r) {
    const std::array<float, 2> x{l, r};
    for (std::size_t c = 0; c < 2; ++c) {
        float d = x[c];
        if (low_cut != 0.0f) {
            low_cut_state[c] = flush_subnormal(low_cut_state[c] + (x[c] - low_cut_state[c]) * low_cut);
            // Subtracting the lowpass state leaves the highs for detection.
            d = x[c] - low_cut_state[c];
        } else {
            low_cut_state[c] = 0.0f;
        }
        fast[c] = flush_subnormal(fast[c] + (std::fabs(d) - fast[c]) * fast_coefficient);
        slow[c] = flush_subnormal(slow[c] + (std::fabs(d) - slow[c]) * slow_coefficient);
    }
    const auto m = static_cast<float>(values[dry_wet]);
    // Returns only after the envelopes have moved, so they are current when the mix is raised
    // again.
    if (m == 0.0f) return {l, r};
    // std::fmax: a NaN on the left takes the right.
    const float common_fast = std::fmax(fast[0], fast[1]);
    const float common_slow = std::fmax(slow[0], slow[1]);
    const auto k = static_cast<float>(values[link]);
    const auto attack = static_cast<float>(values[attack_db]);
    const auto sustain = static_cast<float>(values[sustain_db]);
    std::array<float, 2> y{};
    for (std::size_t c = 0; c < 2; ++c) {
        const float f = fast[c] + (common_fast - fast[c]) * k;
        const float s = slow[c] + (common_slow - slow[c]) * k;
        // Normalised difference, independent of loudness except near silence, where 0.0001 keeps
        // the divisor above zero. Fast 0.3 and slow 0.2 give about 0.4, so 40 % of the attack dB;
        // a negative result selects sustain instead.
        const float t = 2.0f * (f - s) / (f + s + 0.0001f);
        const float gain_db = std::clamp(t, 0.0f, 1.0f) * attack + std::clamp(-t, 0.0f, 1.0f) * sustain;
        // 3.3219 is log2(10), so this equals 10^(dB/20): 6 dB gives about 1.995.
        const float g = std::exp2(gain_db * 0.05f * 3.321928094887362f);
        y[c] = x[c] * (1.0f - m) + x[c] * g * output_gain * m;
    }
    return {y[0], y[1]};
}

void TransientShaper::reset() {
    low_cut_state = {};
    fast = {};
    slow = {};
}

}  // namespace velmora::fx
