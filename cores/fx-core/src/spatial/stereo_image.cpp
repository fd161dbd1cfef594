/*
 * Shapes a stereo signal as mid and side: it removes low frequencies from the side, adds a high
 * shelf and width to it, trims the mid and the output, and picks what is monitored. from_values
 * turns raw values into bounded settings, and update compares them with the stored ones to
 * recompute only what changed. Bass mono, slope and monitor choice move along linear ramps, while
 * the other settings take effect at once. process works in double precision but has a short float
 * path for when only width is in play.
 */
#include "velmora/fx/spatial/stereo_image.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace velmora::fx {

namespace {

constexpr double sqrt2 = 1.4142135623730951;
constexpr double butterworth4_k1 = 1.8477590650225735;
constexpr double butterworth4_k2 = 0.7653668647301795;
// The smallest normal float, used here on double states, so they reach exact zero early and
// is_idle can see it.
constexpr double flush_below = 1.1754943508222875e-38;

double value_or(std::span<const double> values, std::size_t i, double fallback) {
    return i < values.size() && std::isfinite(values[i]) ? values[i] : fallback;
}

// Tiny values become exactly 0, whose gain is exactly 1; process tests for that 1 to skip work.
double trim(double v, double lo, double hi) { return std::fabs(v) < 1e-9 ? 0.0 : std::clamp(v, lo, hi); }

// Uses the section's k, so k must be set before the first design.
void design(SvfSection& s, double g) {
    s.a1 = 1.0 / (1.0 + g * (g + s.k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
}

struct SvfOut {
    double band;
    double low;
};

double flushed(double v) { return std::fabs(v) < flush_below ? 0.0 : v; }

SvfOut run(SvfSection& s, double x) {
    const double d = x - s.ic2;
    const double band = s.a1 * s.ic1 + s.a2 * d;
    const double low = s.ic2 + s.a2 * s.ic1 + s.a3 * d;
    s.ic1 = flushed(2.0 * band - s.ic1);
    s.ic2 = flushed(2.0 * low - s.ic2);
    return {band, low};
}

double high(const SvfSection& s, double x, const SvfOut& o) { return x - s.k * o.band - o.low; }

void clear(SvfSection& s) { s.ic1 = s.ic2 = 0.0; }

void retarget(LinearRamp& r, double target, std::uint32_t length) {
    // An unchanged target must not restart the ramp. A new one starts from wherever current is, so
    // there is no jump.
    if (target == r.target) return;
    r.target = target;
    r.count = length;
}

void step(LinearRamp& r) {
    if (r.count > 1) {
        // Dividing the remaining distance by the remaining frames gives equal steps: 0 to 1 in
        // four frames runs 0.25, 0.5, 0.75, 1. The last step assigns the target, since process
        // compares the values exactly.
        r.current += (r.target - r.current) / static_cast<double>(r.count);
        --r.count;
    } else if (r.count == 1) {
        r.current = r.target;
        r.count = 0;
    }
}

void settle(LinearRamp& r) {
    r.current = r.target;
    r.count = 0;
}

float to_f32(double v) {
    // NaN becomes silence, and values too large for a float stop at its limits instead of turning
    // infinite.
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

}  // namespace

StereoImageSettings StereoImageSettings::from_values(double sample_rate, std::span<const double> values) {
    StereoImageSettings s;
    // 0 gives normal stereo, 1 the mid on both outputs and 2 the side on both.
    const double monitor = std::clamp(std::round(value_or(values, 6, 0.0)), 0.0, 2.0);
    s.monitor_a = monitor == 0.0 ? 1.0 : 0.0;
    s.monitor_b = monitor == 2.0 ? 1.0 : 0.0;
    s.width = std::clamp(value_or(values, 0, 1.0), 0.0, 2.0);
    const double cutoff = value_or(values, 1, 0.0);
    // A cutoff near zero means off; anything else is raised to at least 0.25 Hz.
    s.bass_mono_hz = cutoff < 1e-6 ? 0.0 : std::clamp(cutoff, 0.25, 600.0);
    s.slope = std::clamp(std::round(value_or(values, 2, 0.0)), 0.0, 1.0);
    s.mid_trim_db = trim(value_or(values, 3, 0.0), -24.0, 12.0);
    s.output_trim_db = trim(value_or(values, 7, 0.0), -24.0, 12.0);
    s.shelf_gain_db = trim(value_or(values, 5, 0.0), -12.0, 12.0);
    s.shelf_hz = std::clamp(value_or(values, 4, 3500.0), 500.0, std::min(0.45 * sample_rate, 12000.0));
    return s;
}

StereoImage StereoImage::create(float sample_rate, std::span<const double> values) {
    StereoImage im;
    im.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 384000.0f) : 48000.0f;
    im.ramp_length = static_cast<std::uint32_t>(std::llround(0.008 * static_cast<double>(im.sample_rate)));
    const double defaults[] = {1, 0, 0, 0, 3500, 0, 0, 0};
    // update works by difference, so it needs a starting point, and the gains and ramps held at
    // this moment must agree with these defaults.
    im.settings = StereoImageSettings::from_values(im.sample_rate, defaults);
    im.bass_a.k = sqrt2;
    im.bass_b.k = butterworth4_k1;
    im.bass_c.k = butterworth4_k2;
    im.shelf.k = sqrt2;
    im.monitor_a = {im.settings.monitor_a, im.settings.monitor_a, 0};
    im.monitor_b = {im.settings.monitor_b, im.settings.monitor_b, 0};
    im.update(values);
    // Settles the ramps, so a new instance starts at its settings instead of fading to them.
    im.reset();
    return im;
}

void StereoImage::update(std::span<const double> values) {
    const StereoImageSettings s = StereoImageSettings::from_values(sample_rate, values);
    const double fs = sample_rate;
    if (s.width != settings.width) width_factor = static_cast<float>(std::clamp(s.width, 0.0, 2.0));
    if (s.bass_mono_hz != settings.bass_mono_hz) {
        // On switching off, the old coefficients stay, because the filters keep running until the
        // ramp reaches zero.
        if (s.bass_mono_hz > 0.0) {
            const double g = std::tan(std::numbers::pi * s.bass_mono_hz / fs);
            for (SvfSection* section : {&bass_a, &bass_b, &bass_c}) design(*section, g);
        }
        retarget(bass_mono, s.bass_mono_hz > 0.0 ? 1.0 : 0.0, ramp_length);
    }
    if (s.shelf_hz != settings.shelf_hz || s.shelf_gain_db != settings.shelf_gain_db) {
        // The square root of the shelf's gain: +6 dB gives 1.41, and process reaches the full
        // 1.995 through its square.
        shelf_a = std::pow(10.0, 0.025 * s.shelf_gain_db);
        if (s.shelf_gain_db == 0.0) {
            clear(shelf);
        } else {
            design(shelf, std::tan(std::numbers::pi * s.shelf_hz / fs) * std::sqrt(shelf_a));
        }
    }
    if (s.mid_trim_db != settings.mid_trim_db) mid_gain = std::pow(10.0, s.mid_trim_db / 20.0);
    if (s.output_trim_db != settings.output_trim_db) output_gain = std::pow(10.0, s.output_trim_db / 20.0);
    if (s.slope != settings.slope) retarget(slope, s.slope, ramp_length);
    if (s.monitor_a != settings.monitor_a || s.monitor_b != settings.monitor_b) {
        // retarget is not used here because both weights share the count in monitor_a. It must
        // restart even when only monitor_b changes, as between mid and side.
        monitor_a.target = s.monitor_a;
        monitor_b.target = s.monitor_b;
        monitor_a.count = ramp_length;
    }
    settings = s;
}

void StereoImage::reset() {
    for (SvfSection* section : {&bass_a, &bass_b, &bass_c, &shelf}) clear(*section);
    settle(bass_mono);
    settle(slope);
    settle(monitor_a);
    settle(monitor_b);
}

bool StereoImage::is_idle() const {
    for (const SvfSection* s : {&bass_a, &bass_b, &bass_c, &shelf})
        if (s->ic1 != 0.0 || s->ic2 != 0.0) return false;
    return true;
}

std::pair<float, float> StereoImage::process(float left, float right) {
    // Taken before the ramps move, so the frame on which bass mono reaches zero can be recognised
    // and the filters cleared once.
    const bool bass_was_on = bass_mono.current != 0.0;
    step(bass_mono);
    step(slope);
    // Both weights move with the one count kept in monitor_a.
    monitor_b.count = monitor_a.count;
    step(monitor_a);
    step(monitor_b);

    if (!std::isfinite(left)) left = 0.0f;
    if (!std::isfinite(right)) right = 0.0f;

    if (bass_mono.current == 0.0) {
        if (bass_was_on) {
            clear(bass_a);
            clear(bass_b);
            clear(bass_c);
        }
        if (shelf_a == 1.0 && mid_gain == 1.0 && output_gain == 1.0 && monitor_a.current == 1.0 &&
            monitor_b.current == 0.0) {
            const float m = (left + right) / 2.0f;
            const float s = (left - right) / 2.0f * width_factor;
            const float l = m + s;
            const float r = m - s;
            // Adding two very large floats can overflow; such a frame falls through to the double
            // path, which clamps.
            if (std::isfinite(l) && std::isfinite(r)) return {l, r};
        }
    }

    double m = (static_cast<double>(left) + right) / 2.0;
    double s = (static_cast<double>(left) - right) / 2.0;
    const double amount = bass_mono.current;
    if (amount != 0.0) {
        // The second-order high-pass and the fourth-order cascade both run whatever the slope, so
        // the blend never brings in a filter with stale state.
        const SvfOut a = run(bass_a, s);
        const double hp2 = high(bass_a, s, a);
        const SvfOut b = run(bass_b, s);
        const double hp_b = high(bass_b, s, b);
        const SvfOut c = run(bass_c, hp_b);
        const double hp4 = high(bass_c, hp_b, c);
        const double sl = slope.current;
        s = amount * ((1.0 - sl) * hp2 + sl * hp4) + (1.0 - amount) * s;
    }
    m *= mid_gain;
    if (shelf_a != 1.0) {
        const SvfOut o = run(shelf, s);
        // High frequencies gain shelf_a squared while low ones stay at 1.
        s = s + (shelf_a - 1.0) * shelf.k * o.band + (shelf_a * shelf_a - 1.0) * high(shelf, s, o);
    }
    s *= settings.width;
    const double a = monitor_a.current;
    const double b = monitor_b.current;
    // Stereo has a = 1 and b = 0, giving m + s and m - s. With a = 0 both outputs carry c, which
    // is m or s depending on b.
    const double c = b * s + (1.0 - b) * m;
    return {to_f32((c + a * s) * output_gain), to_f32((c - a * s) * output_gain)};
}

}  // namespace velmora::fx
