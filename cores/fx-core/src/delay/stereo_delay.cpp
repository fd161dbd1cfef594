/*
 * Runs two delay lines with a shared LFO, feeding each line from its own and the other's filtered
 * output. update_parameters() hands new values to apply(), which recomputes the changed
 * coefficients; process() handles one frame. It works out both delay times from the tempo, reads
 * with modulation and a crossfade when a time changes, filters the feedback, writes the lines and
 * then ducks, widens and mixes the wet signal. The first frame after reset() takes its delay times
 * without a fade.
 */
#include "velmora/fx/delay/stereo_delay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

enum Value : std::size_t {
    left_ms, right_ms, feedback, crossfeed, low_cut_hz, high_cut_hz, mod_rate, mod_depth, right_phase,
    duck_depth, duck_recovery, width, dry_wet, left_beats, right_beats
};

bool differs(double a, double b) { return !(a == b); }

}  // namespace

StereoDelay StereoDelay::create(const DelayLinesLayout& layout, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("stereo delay descriptor shape");
    StereoDelay d;
    d.left = DelayLine::zeroed(layout.left_length);
    d.right = DelayLine::zeroed(layout.right_length);
    d.sample_rate = layout.sample_rate;
    const double fs = d.sample_rate;
    d.crossfade_length = static_cast<std::uint64_t>(std::llround(24.0 * fs / 1000.0));
    d.fade_left.length = d.fade_right.length = d.crossfade_length;
    d.ducking.attack = static_cast<float>(-std::expm1(-1000.0 / (3.0 * fs)));
    std::copy(v.begin(), v.end(), d.values.begin());
    // The values are compared with themselves here, so the flag is needed to have the coefficients
    // computed at all.
    d.apply(d.values, true);
    return d;
}

void StereoDelay::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("stereo delay descriptor shape");
    Values next;
    std::copy(v.begin(), v.end(), next.begin());
    apply(next, false);
}

void StereoDelay::apply(const Values& v, bool all) {
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return all || differs(v[i], values[i]); };
    if (changed(duck_recovery)) ducking.set_recovery_ms(v[duck_recovery], fs);
    if (changed(duck_depth)) ducking.set_depth_db(v[duck_depth]);
    // 0 marks the low cut as off, and process() tests for it exactly. 100 Hz at 48000 Hz gives
    // about 0.013.
    if (changed(low_cut_hz))
        low_cut = v[low_cut_hz] == 0.0 ? 0.0f
                                        : static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * v[low_cut_hz] / fs));
    if (changed(high_cut_hz)) {
        const double s = std::sin(std::numbers::pi * v[high_cut_hz] / fs);
        // k is 1 - cos(2 pi f / fs), which puts the one-pole's -3 dB point at the cutoff itself: a
        // quarter of the sample rate gives k = 1 and a coefficient of 0.732.
        const double k = 2.0 * s * s;
        high_cut = static_cast<float>(std::sqrt((k + 2.0) * k) - k);
    }
    if (changed(right_phase)) {
        const double theta = v[right_phase] * std::numbers::pi / 180.0;
        sin_theta = std::sin(theta);
        cos_theta = std::cos(theta);
    }
    // Stored last, because changed() compares against the old values.
    values = v;
}

double StereoDelay::line_ms(double ms, double beats, double tempo) {
    // The clamp below covers synced times; plain milliseconds are limited by the caller. 0.75 beat
    // at an effective tempo of 120 is 375 ms.
    if (beats == 0.0) return ms;
    return std::clamp(beats * 60000.0 / delay_tempo(tempo), 1.0, 2000.0);
}

std::pair<float, float> StereoDelay::process(float l, float r, double tempo) {
    const double fs = sample_rate;
    const double phi = lfo_phase;
    lfo_phase += values[mod_rate] / fs;
    if (lfo_phase >= 1.0) lfo_phase -= 1.0;
    const double depth = values[mod_depth] * fs * 0.001;
    double m_left = 0.0, m_right = 0.0;
    // Depth 0 makes both offsets exactly 0 whatever the sine; the trigonometry is skipped.
    if (depth != 0.0) {
        const double sn = std::sin(2.0 * std::numbers::pi * phi), cs = std::cos(2.0 * std::numbers::pi * phi);
        m_left = depth * sn;
        // Equals depth * sin(2 pi phi + theta), so both sides share one sine and cosine.
        m_right = depth * (sn * cos_theta + cs * sin_theta);
    }

    // Centers stay where the modulated cubic read fits the history.
    auto target = [&](const DelayLine& line, double ms, double beats) {
        // 96000 samples with a depth of 96 leave 95901. The floor of 2 is applied after the limit
        // and wins on a very short line.
        const double limit = static_cast<double>(line.history.length()) - 3.0 - depth;
        return std::fmax(std::fmin(line_ms(ms, beats, tempo) * fs * 0.001, limit), 2.0);
    };
    const double t_left = target(left, values[left_ms], values[left_beats]);
    const double t_right = target(right, values[right_ms], values[right_beats]);
    if (!started) {
        fade_left.settle(t_left);
        fade_right.settle(t_right);
        started = true;
    }

    auto read = [this](const DelayLine& line, FixedCrossfade<double>& fade, double t, double m) {
        const auto p = fade.advance(t);
        if (!p) return line.read_modulated(fade.to, m);
        // Both ends carry the same modulation, so the fade moves just the center. The pair holds
        // the wet sample first and the feedback sample second.
        const auto a = line.read_modulated(fade.from, m);
        const auto b = line.read_modulated(fade.to, m);
        const auto w = static_cast<float>(
            smoothstep(static_cast<double>(*p) / static_cast<double>(crossfade_length)));
        return std::pair<float, float>{a.first + w * (b.first - a.first), a.second + w * (b.second - a.second)};
    };
    auto feedback_filter = [this](float x, float& low, float& high) {
        if (low_cut != 0.0f) {
            low = flush_subnormal(low + low_cut * (x - low));
            x -= low;
        } else {
            // Cleared while off, so switching the cut on starts from an empty state.
            low = 0.0f;
        }
        high = flush_subnormal(high + high_cut * (x - high));
        return high;
    };
    const auto [wet_l, lin_l] = read(left, fade_left, t_left, m_left);
    const float fb_l = feedback_filter(lin_l, low_left, high_left);
    const auto [wet_r, lin_r] = read(right, fade_right, t_right, m_right);
    const float fb_r = feedback_filter(lin_r, low_right, high_right);

    const auto g = static_cast<float>(values[feedback]);
    const auto c = static_cast<float>(values[crossfeed]);
    // Both sides were read before either write. With g = 0.5 and c = 0.25 the left line gets 0.375
    // of its own signal and 0.125 of the right.
    left.write(flush_subnormal(l + g * ((1.0f - c) * fb_l + c * fb_r)));
    right.write(flush_subnormal(r + g * ((1.0f - c) * fb_r + c * fb_l)));

    ducking.follow(l, r);
    if (values[dry_wet] == 0.0) return {l, r};
    const float gain = ducking.gain();
    float out_l = wet_l * gain, out_r = wet_r * gain;
    if (values[width] != 1.0) {
        const float mid = (out_l + out_r) * 0.5f;
        // Width 0 gives mono. Outputs 1 and 0 at width 0.5 give mid 0.5 and side 0.25, so 0.75 and
        // 0.25.
        const float side = (out_l - out_r) * 0.5f * static_cast<float>(values[width]);
        out_l = mid + side;
        out_r = mid - side;
    }
    const auto m = static_cast<float>(values[dry_wet]);
    return {l * (1.0f - m) + out_l * m, r * (1.0f - m) + out_r * m};
}

// Values and coefficients stay; clearing started makes the next frame settle both fades.
void StereoDelay::reset() {
    started = false;
    left.clear();
    right.clear();
    low_left = low_right = high_left = high_right = 0.0f;
    ducking.envelope = 0.0f;
    lfo_phase = 0.0;
}

}  // namespace velmora::fx
