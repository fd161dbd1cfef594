/*
 * Runs a stereo delay whose taps sit at multiples of one base time and read a shared pair of delay
 * lines. set_values() just stores the values; process() takes tap times, levels and mix from them
 * every sample and refreshes filters, ducking, width and trim at a slower control rate. One chosen
 * tap is filtered, crossfed, soft-limited and written back with the input, while the sum of the
 * taps goes through the wet stage and ducking to the output. Time and tap changes are crossfaded,
 * except on the first sample after reset(), which settles at once.
 */
#include "velmora/fx/delay/pattern_delay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

// Positions in the value list. From first_tap on, each tap takes three in a row: time multiple,
// level and pan, so tap 2 uses entries 20 to 22.
enum Value : std::size_t {
    dry_wet, base_time, division, feedback, feedback_tap_index, crossfeed, fb_low_cut, fb_high_cut, wet_low_cut,
    wet_high_cut, duck_depth, duck_recovery, stereo_width, wet_trim, first_tap
};

constexpr double never = std::numeric_limits<double>::quiet_NaN();

// True when either side is NaN, so an applied table filled with NaN makes the next control update
// refresh everything.
bool differs(double a, double b) { return !(a == b); }

// Saturating unsigned conversions of a choice value.
std::uint64_t truncated(double v) {
    if (!(v > 0.0)) return 0;
    return v < 1e18 ? static_cast<std::uint64_t>(v) : std::uint64_t{1000000000000000000};
}
std::uint64_t rounded(double v) { return truncated(std::round(v)); }

}  // namespace

PatternDelay PatternDelay::create(const DelayLinesLayout& layout, std::span<const double> v) {
    PatternDelay d;
    d.set_values(v);
    d.lines.left = DelayLine::zeroed(layout.left_length);
    d.lines.right = DelayLine::zeroed(layout.right_length);
    const double fs = layout.sample_rate;
    d.sample_rate = fs;
    const auto length = static_cast<std::uint64_t>(std::llround(0.024 * fs));
    for (auto& t : d.taps) t.length = length;
    d.feedback_tap.length = length;
    d.applied.fill(never);
    d.feedback_filter = ToneFilter::create(fs);
    d.wet = WetStage::create(std::isfinite(fs) ? std::fmax(fs, 8000.0) : 48000.0);
    d.ducking.attack = static_cast<float>(-std::expm1(-1000.0 / (4.0 * fs)));
    return d;
}

void PatternDelay::set_values(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("pattern delay descriptor shape");
    std::copy(v.begin(), v.end(), values.begin());
}

double PatternDelay::base_ms(double base_time_ms, double division_value, double tempo) {
    const std::uint64_t d = rounded(division_value);
    // Division 0 takes the time in milliseconds as it is; the others convert beats, so one beat at
    // an effective tempo of 120 is 500 ms.
    double base = d == 0 ? base_time_ms
                         : timing_divisions[std::min<std::uint64_t>(d, 7)].beats * 60000.0 / delay_tempo(tempo);
    // std::clamp passes NaN through, so it has to be replaced first.
    if (std::isnan(base)) base = 360.0;
    return std::clamp(base, 20.0, 1500.0);
}

void PatternDelay::control_update() {
    const double fs = sample_rate;
    const std::array<double, 8> now{values[fb_low_cut],  values[fb_high_cut],   values[wet_low_cut],
                                    values[wet_high_cut], values[duck_depth],    values[duck_recovery],
                                    values[stereo_width], values[wet_trim]};
    auto changed = [&](std::size_t i) { return differs(now[i], applied[i]); };
    if (changed(0) || changed(1)) feedback_filter.set_cutoffs(now[0], now[1], started);
    if (changed(2) || changed(3) || changed(6)) {
        wet.tone.set_cutoffs(now[2], now[3], wet.active);
        if (std::isfinite(now[6])) {
            wet.width_target = std::clamp(now[6], 0.0, 2.0);
            if (!wet.active) wet.width = wet.width_target;
        }
    }
    if (changed(4)) ducking.set_depth_db(now[4]);
    if (changed(5)) ducking.set_recovery_ms(now[5], fs);
    if (changed(7)) trim = static_cast<float>(std::pow(10.0, now[7] / 20.0));
    applied = now;
}

std::pair<float, float> PatternDelay::process(float l, float r, double tempo) {
    if (countdown != 0) {
        --countdown;
    } else {
        // 48000 Hz gives a period of 24 samples, or 0.5 ms; the minimum of 1 keeps period - 1 from
        // wrapping.
        const auto period = static_cast<std::uint64_t>(std::fmax(std::floor(sample_rate / 2000.0), 1.0));
        countdown = period - 1;
        control_update();
    }

    const double base = sample_rate * 0.001 * base_ms(values[base_time], values[division], tempo);
    TapTable fades;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        auto& tap = taps[i];
        const double target = values[first_tap + 3 * i] * base;
        if (!started) tap.settle(target);
        const auto p = tap.advance(target);
        float mix = 1.0f;
        // Smoothstep of the fade's progress: s = 0.25 gives a mix of 0.15625. Without a fade the
        // mix stays 1, wholly the new position.
        if (p) {
            const float s = static_cast<float>(*p) / static_cast<float>(tap.length);
            mix = s * s * (3.0f - 2.0f * s);
        }
        fades[i] = {tap.from, tap.to, mix};
    }
    const std::uint64_t k = std::min<std::uint64_t>(truncated(values[feedback_tap_index]), 7);
    if (!started) feedback_tap.settle(k);
    TapSwitch tap_switch{feedback_tap.to, feedback_tap.to, 1.0f};
    if (const auto p = feedback_tap.advance(k)) {
        const float s = static_cast<float>(*p) / static_cast<float>(feedback_tap.length);
        tap_switch = {feedback_tap.from, feedback_tap.to, s * s * (3.0f - 2.0f * s)};
    }
    // Set this late because the control update, the taps and the feedback tap all test it on the
    // first sample.
    started = true;

    float sum_l = 0.0f, sum_r = 0.0f;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const auto level = static_cast<float>(values[first_tap + 3 * i + 1]);
        // A muted tap skips its read, but its fade has already advanced above, so it comes back at
        // the right time.
        if (level == 0.0f) continue;
        const auto pan = static_cast<float>(values[first_tap + 3 * i + 2]);
        const auto [tl, tr] = lines.read_cubic_crossfade(fades[i]);
        const float a = std::fabs(pan);
        // Pan 0 keeps the stereo read; pan -1 sends 0.7071 * (tl + tr) to the left and nothing to
        // the right.
        const float c = 0.70710677f * (tl + tr) * a;
        if (pan < 0.0f) {
            sum_l += level * ((1.0f - a) * tl + c);
            sum_r += level * (1.0f - a) * tr;
        } else {
            sum_l += level * (1.0f - a) * tl;
            sum_r += level * ((1.0f - a) * tr + c);
        }
    }

    // Uses the same fades as the audible taps but no tap level, so a muted tap can still feed
    // back.
    const auto [f_l, f_r] = lines.read_tap_switch(tap_switch, fades);
    std::array<double, 2> g{f_l, f_r};
    ToneFilter::process_section(feedback_filter.low_cut, g, true);
    ToneFilter::process_section(feedback_filter.high_cut, g, false);
    const auto c = static_cast<float>(values[crossfeed]);
    const auto fb = static_cast<float>(values[feedback]);
    const auto gl = static_cast<float>(g[0]), gr = static_cast<float>(g[1]);
    // Crossfeed 0 keeps the sides apart and 1 swaps them. The limiter acts on the feedback before
    // its gain; the input is added unlimited.
    const auto v_l = static_cast<float>(soft_limit((1.0f - c) * gl + c * gr));
    const auto v_r = static_cast<float>(soft_limit(c * gl + (1.0f - c) * gr));
    lines.left.write(flush_subnormal(v_l * fb + l));
    lines.right.write(flush_subnormal(v_r * fb + r));

    ducking.follow(l, r);
    const auto [w_l, w_r] = wet.process(sum_l, sum_r);
    const auto m = static_cast<float>(values[dry_wet]);
    // The lines, envelope and wet stage have already run, so raising the mix from 0 later brings
    // in current echoes.
    if (m == 0.0f) return {l, r};
    const float gain = trim * ducking.gain();
    return {l * (1.0f - m) + w_l * gain * m, r * (1.0f - m) + w_r * gain * m};
}

// Tap fades keep their old positions, but clearing started makes the next sample settle them. The
// NaN table and zero countdown force a control update there too.
void PatternDelay::reset() {
    lines.left.clear();
    lines.right.clear();
    for (ToneSection* s : {&feedback_filter.low_cut, &feedback_filter.high_cut}) {
        s->state_left = s->state_right = 0.0;
        s->coefficient = s->coefficient_target;
        s->mix = s->mix_target;
    }
    wet.reset();
    started = false;
    ducking.envelope = 0.0f;
    countdown = 0;
    applied.fill(never);
}

// The ducking envelope is not checked, since it scales the wet signal and cannot make sound from
// silence.
bool PatternDelay::is_idle() const {
    const ToneFilter& f = feedback_filter;
    return lines.left.history.nonzero == 0 && lines.right.history.nonzero == 0 && f.low_cut.state_left == 0.0 &&
           f.low_cut.state_right == 0.0 && f.high_cut.state_left == 0.0 && f.high_cut.state_right == 0.0 &&
           wet.is_silent();
}

}  // namespace velmora::fx
