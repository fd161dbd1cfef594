#include "velmora/fx/modulation/stereo_chorus.hpp"

#include <algorithm>
#include <bit>
#include <tuple>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"
#include "history/line_reads.hpp"

namespace velmora::fx {

namespace {

constexpr std::array<double, 4> voice_offset{0.0, 0.5, 0.25, 0.75};
constexpr std::array<double, 4> tap_factor{0.0, 1.0, 1.0 / 3.0, 2.0 / 3.0};

double repaired(double v, double replacement, double lo, double hi) {
    return std::clamp(std::isfinite(v) ? v : replacement, lo, hi);
}

double clamp_rate(double fs) { return std::isfinite(fs) ? std::clamp(fs, 8000.0, 384000.0) : 48000.0; }

// sin(2π · x) in place over a span, branch-free so the loop vectorises: every tier below runs
// these same operations on each value.
[[gnu::always_inline]] inline void sines_of(std::span<double> x) {
    for (double& v : x) v = cycle_sine(v);
}

void sines_portable(std::span<double> x) { sines_of(x); }

[[gnu::target("avx2")]] void sines_avx2(std::span<double> x) { sines_of(x); }

[[gnu::target("avx512f,avx2,prefer-vector-width=512")]] void sines_avx512(std::span<double> x) { sines_of(x); }

// The tier's sines; a frame's few stay on the portable path.
void cycle_sines(std::span<double> x) {
    if (x.size() > 8) {
        switch (dsp::active_kernel_tier()) {
            case dsp::KernelTier::Avx512f: return sines_avx512(x);
            case dsp::KernelTier::Avx2: return sines_avx2(x);
            case dsp::KernelTier::Portable: break;
        }
    }
    sines_portable(x);
}

// Sine and triangle run 0..1 in phase, the blend moves between them, the excursion scales:
// the voices' LFO positions in cycles become their delay swings.
void swings(std::span<double> x, double blend, double excursion) {
    if (blend == 0.0) {
        cycle_sines(x);
        for (double& v : x) v = (0.5 + 0.5 * v) * excursion;
        return;
    }
    std::array<double, 8 * StereoChorus::SwingsAhead::frames> sine{};
    const std::span<double> sines = std::span(sine).first(x.size());
    std::copy(x.begin(), x.end(), sines.begin());
    cycle_sines(sines);
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double s = 0.5 + 0.5 * sines[k];
        // |y − nearest| is the distance to the nearest whole either way a tie rounds.
        const double y = x[k] + 0.25;
        const double tri = 2.0 * std::fabs(y - nearest_whole(y));
        x[k] = (s + blend * (tri - s)) * excursion;
    }
}

double wrap(double phase) { return phase >= 1.0 ? phase - 1.0 : phase; }

// The eight swings (left voices, then right) of each frame at LFO phase phi and drift phase psi.
void lfo_swings(const StereoChorus::LfoValues& lfo, std::span<const double> phi, std::span<const double> psi,
                std::span<double> out) {
    constexpr std::size_t most = StereoChorus::SwingsAhead::frames;
    const std::size_t n = phi.size();
    // The drift's sine and cosine of each frame: psi, then psi + 1/4.
    std::array<double, 2 * most> drift_sines{};
    for (std::size_t j = 0; j < n; ++j) {
        drift_sines[j] = psi[j];
        drift_sines[n + j] = psi[j] + 0.25;
    }
    cycle_sines(std::span(drift_sines).first(2 * n));
    for (std::size_t j = 0; j < n; ++j) {
        const double sa = drift_sines[j], ca = drift_sines[n + j];
        const std::array<double, 4> o{sa, ca, -sa, -ca};
        double* x = out.data() + 8 * j;
        for (std::size_t i = 0; i < 4; ++i) {
            x[i] = phi[j] + voice_offset[i] * lfo.spread + o[i] * lfo.drift;
            x[4 + i] = x[i] + lfo.right;
        }
    }
    swings(out.first(8 * n), lfo.blend, lfo.excursion);
}

// A value whose target is 0 stops at exact 0 once it falls below 1e-9.
double step_to_silence(SmoothedValue& v) {
    const double x = v.step();
    if (v.target == 0.0 && x < 1e-9) v.current = 0.0;
    return v.current;
}

// The cubic reads of the eight lanes (left voices, then right) whose voice gain is not 0, at
// delays that fit: the samples first, then the interpolations side by side.
void cubic_lanes(const std::array<LineReader, 2>& line, const std::array<double, 4>& g,
                 const std::array<double, 8>& delay, std::array<float, 8>& y) {
    std::array<float, 8> xm1{}, x0{}, x1{}, x2{}, t{};
    for (std::size_t k = 0; k < 8; ++k) {
        if (g[k % 4] == 0.0) continue;
        const auto whole = static_cast<std::int64_t>(delay[k]);
        t[k] = static_cast<float>(delay[k] - static_cast<double>(whole));
        const std::array<float, 4> x = line[k / 4].cubic_samples(static_cast<std::uint64_t>(whole));
        xm1[k] = x[0], x0[k] = x[1], x1[k] = x[2], x2[k] = x[3];
    }
    for (std::size_t k = 0; k < 8; ++k) y[k] = catmull_rom(xm1[k], x0[k], x1[k], x2[k], t[k]);
}

// Whether every lane's delay, to and from, of any voice, is sure to fit a cubic read of both lines
// (same length and position): the swings lie in [0, excursion] up to the sine's error, and the
// bounds keep a wide margin. Whole delays then stay below 2^31.
bool all_fit(const std::array<LineReader, 2>& line, const std::array<double, 2>& to, const std::array<double, 2>& from,
             double excursion) {
    if (line[1].n != line[0].n || line[1].pos != line[0].pos || !(excursion >= 0.0)) return false;
    const double lowest = std::min(to[0], from[0]) - 0.001 * excursion - 1.0;
    const double highest = std::max(to[0] + to[1], from[0] + from[1]) + 1.001 * excursion + 1.0;
    return line[0].cubic_fits(lowest) && line[0].cubic_fits(highest) && highest < 2147483648.0;
}

// The cubic reads of the eight lanes at delays all_fit vouched for, every lane read, in 32-bit
// whole delays so the loops vectorise; false, with nothing read, when a lane's four samples
// straddle the ring's end.
bool side_by_side_lanes(const std::array<LineReader, 2>& line, const std::array<double, 8>& delay,
                        std::array<float, 8>& y) {
    const auto pos = static_cast<std::int64_t>(line[0].pos), n = static_cast<std::int64_t>(line[0].n);
    std::array<std::int64_t, 8> at{};
    std::array<float, 8> xm1{}, x0{}, x1{}, x2{}, t{};
    bool straddles = false;
    for (std::size_t k = 0; k < 8; ++k) {
        const auto whole = static_cast<std::int32_t>(delay[k]);
        t[k] = static_cast<float>(delay[k] - static_cast<double>(whole));
        const std::int64_t back = pos - whole;
        // x0 at pos − k, or a ring length on below the start; the four samples (pos − k + 1 down
        // to pos − k − 2) straddle the end when pos − k is −1, 0 or 1.
        straddles |= back >= -1 && back <= 1;
        at[k] = back >= 2 ? back : back + n;
    }
    if (straddles) return false;
    for (std::size_t k = 0; k < 8; ++k) {
        const float* p = line[k / 4].s + at[k];
        xm1[k] = p[1], x0[k] = p[0], x1[k] = p[-1], x2[k] = p[-2];
    }
    for (std::size_t k = 0; k < 8; ++k) y[k] = catmull_rom(xm1[k], x0[k], x1[k], x2[k], t[k]);
    return true;
}

// The checked reads of the voices in their order, which stop at the first delay outside the history.
[[noreturn]] void stop_outside(const std::array<LineReader, 2>& line, const std::array<double, 8>& to,
                               const std::array<double, 8>& from, const std::array<double, 4>& g, float fade) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (g[i] == 0.0) continue;
        for (std::size_t c = 0; c < 2; ++c) {
            if (fade != 1.0f) (void)line[c].cubic(from[4 * c + i]);
            (void)line[c].cubic(to[4 * c + i]);
        }
    }
    dsp::detail::stop_broken("history read outside its length");
}

}  // namespace

bool StereoChorus::SwingsAhead::holds(const LfoValues& lfo, double phi, double psi) const {
    return next < frames && std::bit_cast<std::array<std::uint64_t, 6>>(lfo) == std::bit_cast<std::array<std::uint64_t, 6>>(values) &&
           std::bit_cast<std::uint64_t>(phi) == std::bit_cast<std::uint64_t>(phase[next]) &&
           std::bit_cast<std::uint64_t>(psi) == std::bit_cast<std::uint64_t>(drift_phase[next]);
}

void StereoChorus::SwingsAhead::fill(const LfoValues& lfo, double phi, double psi, double drift_step) {
    values = lfo;
    phase[0] = phi, drift_phase[0] = psi;
    for (std::size_t j = 1; j < frames; ++j) {
        phase[j] = wrap(phase[j - 1] + lfo.rate);
        drift_phase[j] = wrap(drift_phase[j - 1] + drift_step);
    }
    lfo_swings(lfo, phase, drift_phase, std::span<double>(swings.front().data(), 8 * frames));
    next = 0;
}

StereoChorusLayout StereoChorusLayout::at(double fs) {
    return {static_cast<std::uint64_t>(std::ceil(0.078 * clamp_rate(fs))) + 3, fs};
}

StereoChorusSettings StereoChorusSettings::sanitize() const {
    StereoChorusSettings s;
    s.rate_hz = repaired(rate_hz, 0.65, 0.02, 12.0);
    s.cycle_beats = repaired(cycle_beats, 0.0, 0.0, 16.0);
    s.base_delay_ms = repaired(base_delay_ms, 9.0, 2.0, 48.0);
    s.excursion_ms = repaired(excursion_ms, 3.2, 0.0, 12.0);
    s.tap_spread_ms = repaired(tap_spread_ms, 7.0, 0.0, 18.0);
    s.voice_phase_spread = repaired(voice_phase_spread, 0.9, 0.0, 1.0);
    s.right_phase_degrees = repaired(right_phase_degrees, 110.0, 0.0, 180.0);
    s.triangle_blend = repaired(triangle_blend, 0.0, 0.0, 1.0);
    s.drift = repaired(drift, 0.18, 0.0, 1.0);
    s.wet_low_cut_hz = repaired(wet_low_cut_hz, 120.0, 0.0, 2400.0);
    s.wet_high_cut_hz = repaired(wet_high_cut_hz, 9600.0, 0.0, 20000.0);
    s.wet_width = repaired(wet_width, 1.0, 0.0, 2.0);
    s.wet_gain_db = repaired(wet_gain_db, 0.0, -18.0, 12.0);
    s.dry_wet = repaired(dry_wet, 0.36, 0.0, 1.0);
    s.voices = std::clamp<std::uint8_t>(voices, 1, 4);
    return s;
}

StereoChorusSettings StereoChorusSettings::from_values(std::span<const double> v) {
    if (v.size() != 15) dsp::detail::stop_broken("stereo chorus descriptor shape");
    StereoChorusSettings s;
    // Saturating truncation: NaN and negative counts give 0.
    s.voices = v[0] >= 1.0 ? static_cast<std::uint8_t>(std::min(v[0], 255.0)) : 0;
    s.rate_hz = v[1];
    s.excursion_ms = v[2];
    s.base_delay_ms = v[3];
    s.tap_spread_ms = v[4];
    s.voice_phase_spread = v[5];
    s.right_phase_degrees = v[6];
    s.triangle_blend = v[7];
    s.drift = v[8];
    s.wet_low_cut_hz = v[9];
    s.wet_high_cut_hz = v[10];
    s.wet_width = v[11];
    s.wet_gain_db = v[12];
    s.dry_wet = v[13];
    s.cycle_beats = v[14];
    return s;
}

StereoChorus StereoChorus::create(const StereoChorusLayout& layout, const StereoChorusSettings& settings) {
    StereoChorus c;
    c.settings = settings.sanitize();
    const double fs = layout.sample_rate;
    const double length = std::round(0.024 * fs);
    c.fade_length = length >= 1.0 ? static_cast<std::uint64_t>(std::min(length, 1.8e19)) : 0;
    for (DelayLine& line : c.lines) line = DelayLine::zeroed(layout.history_length);
    c.sample_rate = fs;
    c.drift_step = 0.17 / fs;
    const double coefficient = time_coefficient(0.018, std::max(fs, 1.0));
    for (SmoothedValue* v : {&c.voice_gains[0], &c.voice_gains[1], &c.voice_gains[2], &c.voice_gains[3], &c.rate,
                             &c.excursion, &c.voice_phase_spread, &c.right_phase, &c.blend, &c.drift, &c.dry_wet,
                             &c.wet_gain})
        *v = {0.0, 0.0, coefficient};
    const auto wet_rate = static_cast<float>(fs);
    c.wet = WetStage::create(std::isfinite(wet_rate) ? std::max(wet_rate, 8000.0f) : 48000.0f);
    c.apply_settings();
    return c;
}

void StereoChorus::set_rate() {
    const double hz = settings.cycle_beats > 0.0 ? std::clamp(tempo / (settings.cycle_beats * 60.0), 0.02, 12.0)
                                                 : settings.rate_hz;
    const double per_sample = hz / sample_rate;
    if (std::isfinite(per_sample)) rate.set(per_sample, started);
}

void StereoChorus::apply_settings() {
    const StereoChorusSettings& s = settings;
    const double per_ms = sample_rate * 0.001;
    set_rate();
    pair_target = {per_ms * s.base_delay_ms, per_ms * s.tap_spread_ms};
    if (!started) {
        pair_from = pair_to = pair_target;
        fade_position = fade_length;
    }
    auto set_finite = [this](SmoothedValue& v, double x) {
        if (std::isfinite(x)) v.set(x, started);
    };
    set_finite(excursion, s.excursion_ms * per_ms);
    set_finite(voice_phase_spread, s.voice_phase_spread);
    set_finite(right_phase, s.right_phase_degrees / 360.0);
    set_finite(blend, s.triangle_blend);
    set_finite(drift, s.drift * 0.055);
    for (std::size_t i = 0; i < 4; ++i) voice_gains[i].set(s.voices > i ? 1.0 : 0.0, started);
    set_finite(dry_wet, s.dry_wet);
    set_finite(wet_gain, std::pow(10.0, 0.05 * s.wet_gain_db));
    wet.set_cutoffs(s.wet_low_cut_hz, s.wet_high_cut_hz);
    wet.set_width(s.wet_width);
}

void StereoChorus::update_parameters(const StereoChorusSettings& incoming) {
    const StereoChorusSettings s = incoming.sanitize();
    if (s == settings) return;
    settings = s;
    apply_settings();
}

void StereoChorus::set_tempo(double bpm) {
    if (!std::isfinite(bpm) || !(bpm > 0.0) || bpm == tempo) return;
    tempo = bpm;
    set_rate();
}

// Every active voice's cubic reads, through the base and spread crossfade while `fade` < 1, mixed
// by the voices' weights in voice order. The delays are checked together; a delay outside the
// history goes through the checked read, which stops with its message.
std::pair<float, float> StereoChorus::read_voices(const std::array<double, 4>& g, const std::array<double, 8>& swing,
                                                  double excursion_now, float fade) {
    if (std::bit_cast<std::array<std::uint64_t, 4>>(g) != std::bit_cast<std::array<std::uint64_t, 4>>(weight_gains)) {
        const double sum = g[0] + g[1] + g[2] + g[3];
        for (std::size_t i = 0; i < 4; ++i) weights[i] = g[i] == 0.0 ? 0.0f : static_cast<float>(g[i] / sum);
        weight_gains = g;
    }
    const std::array<LineReader, 2> line{LineReader(lines[0]), LineReader(lines[1])};
    std::array<double, 8> to{}, from{};
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t i = k % 4;
        to[k] = pair_to[1] * tap_factor[i] + pair_to[0] + swing[k];
        from[k] = pair_from[1] * tap_factor[i] + pair_from[0] + swing[k];
    }
    std::array<float, 8> y{};
    bool done = false;
    if (all_fit(line, pair_to, pair_from, excursion_now) && side_by_side_lanes(line, to, y)) {
        done = true;
        if (fade != 1.0f) {
            std::array<float, 8> a{};
            done = side_by_side_lanes(line, from, a);
            for (std::size_t k = 0; k < 8; ++k) y[k] = a[k] + (y[k] - a[k]) * fade;
        }
    }
    if (!done) {
        bool fits = true;
        for (std::size_t k = 0; k < 8; ++k) {
            const bool read = g[k % 4] != 0.0;
            const bool to_fits = line[k / 4].cubic_fits(to[k]), from_fits = line[k / 4].cubic_fits(from[k]);
            fits &= !read || (to_fits && (fade == 1.0f || from_fits));
        }
        if (!fits) [[unlikely]]
            stop_outside(line, to, from, g, fade);
        cubic_lanes(line, g, to, y);
        if (fade != 1.0f) {
            std::array<float, 8> a{};
            cubic_lanes(line, g, from, a);
            for (std::size_t k = 0; k < 8; ++k) y[k] = a[k] + (y[k] - a[k]) * fade;
        }
    }
    float sl = 0.0f, sr = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        if (g[i] == 0.0) continue;
        sl += y[i] * weights[i];
        sr += y[4 + i] * weights[i];
    }
    return {sl, sr};
}

std::pair<float, float> StereoChorus::process(float left, float right) {
    started = true;
    const double r = rate.step();
    const double phi = phase, psi = drift_phase;
    phase = wrap(phase + r);
    drift_phase = wrap(drift_phase + drift_step);
    const double e = excursion.step(), p = voice_phase_spread.step(), rp = right_phase.step(), b = blend.step(),
                 d = drift.step();
    std::array<double, 4> g{};
    for (std::size_t i = 0; i < 4; ++i) g[i] = step_to_silence(voice_gains[i]);
    const double m = step_to_silence(dry_wet);
    const double gain = wet_gain.step();

    float w = 1.0f;
    if (fade_position == fade_length && pair_target != pair_to) {
        pair_from = pair_to;
        pair_to = pair_target;
        fade_position = 0;
    }
    if (fade_position < fade_length) {
        const float t = static_cast<float>(fade_position) / static_cast<float>(fade_length);
        ++fade_position;
        w = (3.0f - 2.0f * t) * t * t;
    }

    float sl = 0.0f, sr = 0.0f;
    const auto mix = static_cast<float>(m);
    if (mix != 0.0f) {
        const LfoValues lfo{r, e, p, rp, b, d};
        const bool resting = rate.current == rate.target && excursion.current == excursion.target &&
                             voice_phase_spread.current == voice_phase_spread.target &&
                             right_phase.current == right_phase.target && blend.current == blend.target &&
                             drift.current == drift.target;
        std::array<double, 8> one{};
        const std::array<double, 8>* x = &one;
        if (ahead.holds(lfo, phi, psi)) {
            x = &ahead.swings[ahead.next++];
        } else if (resting) {
            ahead.fill(lfo, phi, psi, drift_step);
            x = &ahead.swings[ahead.next++];
        } else {
            lfo_swings(lfo, std::span<const double>(&phi, 1), std::span<const double>(&psi, 1), one);
        }
        std::tie(sl, sr) = read_voices(g, *x, e, w);
    }
    push(lines[0], flush_subnormal(left));
    push(lines[1], flush_subnormal(right));
    const auto [fl, fr] = wet.process(sl, sr);
    if (mix == 0.0f) return {left, right};
    const auto g32 = static_cast<float>(gain);
    const float wl = fl * g32, wr = fr * g32;
    if (mix == 1.0f) return {wl, wr};
    return {left + (wl - left) * mix, right + (wr - right) * mix};
}

void StereoChorus::reset() {
    DelayLine::clear_groups({lines});
    phase = drift_phase = 0.0;
    wet.reset();
    started = false;
    apply_settings();
}

}  // namespace velmora::fx
