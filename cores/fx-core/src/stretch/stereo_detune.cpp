/*
 * Adds two pitch-shifted voices to a stereo signal by reading two delay lines at positions that
 * slide. Each voice keeps a home delay plus an offset that grows by one minus its pitch ratio per
 * frame; when the offset reaches a limit, render_voices finds a similar-sounding place to jump to
 * and a crossfade hides the jump. Envelope followers lower a voice on sudden attacks. The filtered
 * input is written after both voices have read, so the voices work on earlier frames.
 * update_parameters may run between frames, and delay changes are picked up by process.
 */
#include "velmora/fx/stretch/stereo_detune.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "history/line_reads.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"

namespace velmora::fx {

namespace {

constexpr double butterworth_q = 0.7071067811865476;
constexpr std::array<std::size_t, 2> detune_slot{StereoDetune::DetuneA, StereoDetune::DetuneB};
constexpr std::array<std::size_t, 2> delay_slot{StereoDetune::DelayA, StereoDetune::DelayB};
constexpr std::array<std::size_t, 2> level_slot{StereoDetune::LevelA, StereoDetune::LevelB};
constexpr std::array<std::size_t, 2> pan_slot{StereoDetune::PanA, StereoDetune::PanB};
// The irrational ratio keeps the two drift cycles from settling into a fixed relation.
constexpr std::array<double, 2> drift_speed{1.0, 1.4142135623730951};
constexpr std::array<double, 2> drift_start{0.0, 0.37};

float coefficient_ms(double ms, double fs) { return static_cast<float>(-std::expm1(-1.0 / (ms * 0.001 * fs))); }

double flush_double(double v) { return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v; }

void flush_states(TptSvf64& f) {
    f.ic1 = flush_double(f.ic1);
    f.ic2 = flush_double(f.ic2);
}

}  // namespace

StereoDetuneLayout StereoDetuneLayout::at(float fs) {
    return {static_cast<std::uint64_t>(std::ceil(0.147 * static_cast<double>(fs))) + 3, fs};
}

std::pair<float, float> detune_pan(double pan) {
    // Equal-power law: centre gives 0.707 on both sides, and -1 gives 1 on the left and 0 on the
    // right.
    const double a = (pan + 1.0) / 2.0;
    return {static_cast<float>(std::sqrt(1.0 - a)), static_cast<float>(std::sqrt(a))};
}

StereoDetune StereoDetune::create(const StereoDetuneLayout& layout, std::span<const double> v) {
    if (v.size() != Count) dsp::detail::stop_broken("stereo detune descriptor shape");
    StereoDetune d;
    for (DelayLine& line : d.lines) line = DelayLine::zeroed(layout.history_length);
    d.sample_rate = layout.sample_rate;
    for (std::size_t c = 0; c < 2; ++c) {
        d.low_cut[c] = TptSvf64::create(layout.sample_rate);
        d.high_cut[c] = TptSvf64::create(layout.sample_rate);
    }
    for (std::size_t i = 0; i < 2; ++i) d.voices[i].drift_phase = drift_start[i];
    const double fs = d.sample_rate;
    d.c5 = coefficient_ms(5.0, fs);
    d.c7 = coefficient_ms(7.0, fs);
    d.c36 = coefficient_ms(36.0, fs);
    // NaN matches no value, so the first update_parameters computes every coefficient.
    d.values.fill(std::numeric_limits<double>::quiet_NaN());
    d.update_parameters(v);
    // Blend and home are set directly, so a new instance starts in place without a glide or a
    // crossfade.
    d.blend = static_cast<float>(d.values[VoiceInput]);
    for (std::size_t i = 0; i < 2; ++i) d.voices[i].home = d.values[delay_slot[i]] * fs * 0.001;
    return d;
}

void StereoDetune::update_parameters(std::span<const double> v) {
    if (v.size() != Count) dsp::detail::stop_broken("stereo detune descriptor shape");
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    if (v[LowCutHz] != values[LowCutHz] || v[HighCutHz] != values[HighCutHz]) {
        for (std::size_t c = 0; c < 2; ++c) {
            low_cut_hz[c] = v[LowCutHz];
            if (v[LowCutHz] > 0.0)
                low_cut[c].set_cutoff_q(v[LowCutHz], butterworth_q);
            else
                low_cut[c].ic1 = low_cut[c].ic2 = 0.0;
            high_cut[c].set_cutoff_q(v[HighCutHz], butterworth_q);
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        // Cents to ratio: +10 cents gives 1.005793.
        if (v[detune_slot[i]] != values[detune_slot[i]]) voices[i].ratio = std::exp2(v[detune_slot[i]] / 1200.0);
        if (v[pan_slot[i]] != values[pan_slot[i]])
            std::tie(voices[i].pan_left, voices[i].pan_right) = detune_pan(v[pan_slot[i]]);
    }
    if (v[RecoveryMs] != values[RecoveryMs]) c_rec = coefficient_ms(v[RecoveryMs], sample_rate);
    std::copy(v.begin(), v.end(), values.begin());
}

float StereoDetune::blended_read(std::size_t voice, double x) const {
    const float r = LineReader(lines[voice]).cubic(x);
    // At a blend of 1 each voice hears an equal mix of both channels; at 0 only its own, and the
    // second read is skipped.
    const float b = blend * 0.5f;
    if (b == 0.0f) return r;
    const float o = LineReader(lines[1 - voice]).cubic(x);
    return r + b * (o - r);
}

// Returns a delay between lo and hi, not audio: the one whose signal best matches what is heard at
// v. It compares 32 points spread over 8 ms, 12 samples apart at 48 kHz, first on a coarse grid,
// then on a fine one, then with a parabola. c0 is the preferred place and also the answer when
// nothing matches better.
double StereoDetune::render_voices(std::size_t voice, double v, double lo, double hi, double c0) const {
    const double step = static_cast<double>(sample_rate) * 0.008 / 32.0;
    std::array<double, 32> ref{};
    double energy = 0.0;
    for (std::size_t k = 0; k < 32; ++k) {
        ref[k] = blended_read(voice, v + static_cast<double>(k) * step);
        energy += ref[k] * ref[k];
    }
    // Near silence there is nothing to match, so the preferred place is taken.
    if (energy < 1e-8) return c0;
    const double span = hi - lo;
    auto score = [&](double c) {
        double cross = 0.0, own = 0.0;
        for (std::size_t k = 0; k < 32; ++k) {
            const double x = blended_read(voice, c + static_cast<double>(k) * step);
            cross += ref[k] * x;
            own += x * x;
        }
        // The first term is 1 for identical signals and falls with differences in shape or level.
        // The small penalty decides near ties in favour of places close to c0.
        return 2.0 * cross / (own + energy) - 0.002 * std::fabs(c - c0) / span;
    };
    double best = c0, best_score = score(c0);
    for (int i = 0; i <= 48; ++i) {
        const double c = lo + static_cast<double>(i) * span / 48.0;
        const double s = score(c);
        if (s > best_score) best = c, best_score = s;
    }
    // One eighth of a coarse step, so seven steps each way fill the gap to both coarse neighbours.
    const double h = span / 48.0 / 8.0;
    const double coarse = best;
    for (int j = -7; j <= 7; ++j) {
        const double c = std::clamp(coarse + static_cast<double>(j) * h, lo, hi);
        const double s = score(c);
        if (s > best_score) best = c, best_score = s;
    }
    if (lo + h <= best && best <= hi - h) {
        const double below = score(best - h), above = score(best + h);
        const double den = below - 2.0 * best_score + above;
        // The peak of a parabola through three scores. The test on den rejects flat or upward
        // curves, and the clamp holds the result within half a fine step.
        if (den < -1e-9) return best + h * std::clamp(0.5 * (below - above) / den, -0.5, 0.5);
    }
    return best;
}

std::pair<float, float> StereoDetune::process(float left, float right) {
    const double fs = sample_rate;
    const auto target = static_cast<float>(values[VoiceInput]);
    blend += (target - blend) * c5;
    // The snap ends the glide exactly, so blended_read can find a blend of exactly 0 and save a
    // read.
    if (std::fabs(blend - target) < 1e-6f) blend = target;
    const double cap = 13.0 * fs * 0.001;
    const auto fade = static_cast<std::uint64_t>(std::round(6.0 * fs * 0.001));
    const double protection = values[Protection] * 0.78;
    const double depth = values[DriftDepth];

    float sum_l = 0.0f, sum_r = 0.0f;
    for (std::size_t i = 0; i < 2; ++i) {
        DetuneVoice& voice = voices[i];
        const double phi = voice.drift_phase;
        voice.drift_phase += drift_speed[i] * values[DriftRate] / fs;
        if (voice.drift_phase >= 1.0) voice.drift_phase -= 1.0;
        double d = 0.0;
        bool pitched = true;
        if (depth != 0.0) {
            // A ratio above 1 gives a negative d: the delay shrinks and the pitch rises.
            d = 1.0 - voice.ratio * std::exp2(cycle_sine(phi) * depth / 1200.0);
        } else {
            d = 1.0 - voice.ratio;
            // Without drift or detune the voice stands still, and a leftover offset is faded back
            // to home below.
            pitched = !(std::fabs(d) < 1e-8);
        }
        const double home = values[delay_slot[i]] * fs * 0.001;
        double v = voice.home + voice.offset;
        auto start_crossfade = [&](double from) {
            voice.old_delay = from;
            voice.crossfade_length = fade;
            voice.crossfade_position = 0;
            voice.crossfade_active = 1;
        };
        // A fade in progress is left to finish; a new delay setting waits until then.
        if (voice.crossfade_active == 0) {
            if (home != voice.home || (!pitched && std::fabs(voice.offset) > 0.01)) {
                // v still holds the old position here, so the fade must start before home and
                // offset are overwritten.
                start_crossfade(v);
                voice.home = home;
                voice.offset = 0.0;
                v = home;
            } else {
                const double limit = std::min(0.58 * voice.home, cap);
                // Jumps only when the offset is at its limit and still moving outward; one moving
                // back needs no jump.
                if (std::fabs(voice.offset) >= limit && d * voice.offset > 0.0) {
                    const double bs = voice.offset > 0.0 ? limit : -limit;
                    // The window lies mostly on the far side of home, which leaves room to slide
                    // again. With home at 1440, a limit of 624 and an offset of +624, it spans 816
                    // to 1658.4 and prefers 1034.4.
                    const double a = home - bs, b = home + 0.35 * bs;
                    const double n = render_voices(i, v, std::min(a, b), std::max(a, b), home - 0.65 * bs);
                    start_crossfade(v);
                    voice.home = home;
                    voice.offset = n - home;
                    v = n;
                }
            }
        }
        float tap = blended_read(i, v);
        if (pitched) voice.offset += d;
        if (voice.crossfade_active != 0) {
            const float old = blended_read(i, voice.old_delay);
            // The old tap keeps sliding as well, so both sides of the fade have the same pitch.
            if (pitched) voice.old_delay += d;
            const float s = static_cast<float>(voice.crossfade_position) / static_cast<float>(voice.crossfade_length);
            if (++voice.crossfade_position >= voice.crossfade_length) voice.crossfade_active = 0;
            // s is 0 on the first frame, so the output continues from the old tap without a step.
            tap = old + (tap - old) * (3.0f - 2.0f * s) * s * s;
        }
        // The peak rises at once and falls over about 7 ms.
        voice.peak = flush_subnormal(std::max(std::fabs(tap), (1.0f - c7) * voice.peak));
        voice.slow = flush_subnormal(voice.slow + (voice.peak - voice.slow) * c36);
        // A steady tone has peak near slow and gives 0. A peak of 0.5 over a slow level of 0.1
        // gives 0.364 / 0.512 = 0.71.
        const float transient = std::clamp((voice.peak - 1.36f * voice.slow) / (voice.peak + 0.012f), 0.0f, 1.0f);
        voice.hold = std::max(transient, (1.0f - c_rec) * voice.hold);
        if (voice.hold < 1e-8f) voice.hold = 0.0f;
        // With protection at 1 and a full hold the voice drops to 0.22 of its level.
        const float y = tap * static_cast<float>(values[level_slot[i]] * values[WetLevel]) *
                        (1.0f - voice.hold * static_cast<float>(protection));
        sum_l += y * voice.pan_left;
        sum_r += y * voice.pan_right;
    }

    const std::array<float, 2> in{left, right};
    for (std::size_t c = 0; c < 2; ++c) {
        double x = in[c];
        if (low_cut_hz[c] > 0.0) {
            const auto o = low_cut[c].process(x);
            // Only the signal entering the lines is filtered; the dry path below uses the
            // untouched input.
            x = low_cut[c].high(x, o);
            flush_states(low_cut[c]);
        }
        x = high_cut[c].process(x).low;
        flush_states(high_cut[c]);
        push(lines[c], flush_subnormal(static_cast<float>(x)));
    }
    const auto dry = static_cast<float>(values[DryLevel]);
    return {dry * left + sum_l, dry * right + sum_r};
}

void StereoDetune::reset() {
    const double fs = sample_rate;
    for (std::size_t i = 0; i < 2; ++i) {
        DetuneVoice& v = voices[i];
        // old_delay may stay as it is, because it is read only during a crossfade and each start
        // sets it.
        v.crossfade_active = 0;
        v.home = values[delay_slot[i]] * fs * 0.001;
        v.offset = 0.0;
        v.drift_phase = drift_start[i];
        v.peak = v.slow = v.hold = 0.0f;
    }
    blend = static_cast<float>(values[VoiceInput]);
    DelayLine::clear_groups({lines});
    TptSvf64::clear_groups({low_cut, high_cut});
}

// Followers and drift phases do not count: with empty lines and filters at zero, the voices read
// silence.
bool StereoDetune::is_idle() const {
    if (lines[0].history.nonzero != 0 || lines[1].history.nonzero != 0) return false;
    for (const auto* group : {&low_cut, &high_cut})
        for (const TptSvf64& f : *group)
            if (f.ic1 != 0.0 || f.ic2 != 0.0) return false;
    return true;
}

}  // namespace velmora::fx
