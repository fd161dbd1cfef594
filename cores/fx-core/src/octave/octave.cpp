/*
 * Tracks the pitch of a stereo input and adds synthesized voices one and two octaves below it and
 * one octave above. For each sample, Octave::process updates a level follower, feeds PitchTracker
 * and uses its result to take, keep or drop a lock frequency. The lock is smoothed into a glide
 * that drives one phase shared by the voices. PitchTracker filters and decimates the input, keeps
 * running correlation sums over a ring of frames, and searches them for a period once per hop. A
 * NoAnalysis outcome leaves the lock as it is.
 */
#include "velmora/fx/octave/octave.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"
#include "velmora/fx/resonance/peaks.hpp"

namespace velmora::fx {

namespace {

// Q_k = 1 / (2 cos(π (2k − 1) / 16)): the four sections of an eighth-order Butterworth.
constexpr std::array<double, 4> butterworth8_q{0.5097955791041592, 0.6013448869350453, 0.8999762231364156,
                                               2.5629154477415055};

// Values below the smallest normal double become zero, so decaying filter states do not linger in
// the subnormal range, where arithmetic can be slow.
double flush_double(double v) { return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v; }

void flush_states(TptSvf64& f) {
    f.ic1 = flush_double(f.ic1);
    f.ic2 = flush_double(f.ic2);
}

// One-pole coefficient for a time constant in milliseconds: 1 ms at 1000 Hz gives 1 − 1/e, about
// 0.632, and 0 ms gives 1. expm1 keeps precision when long times make the exponent tiny.
double time_ms(double ms, double fs) { return -std::expm1(-1000.0 / (ms * fs)); }

// The comparison turns NaN and negative values into 0 before a cast that would be undefined for
// them.
std::uint32_t rounded(double v) { return v > 0.0 ? static_cast<std::uint32_t>(std::round(v)) : 0; }

// sin θ + c (0.25 sin 3θ + 0.1 w sin 5θ) from s = sin θ.
double voice_shape(double s, double colour, double fifth_weight) {
    // The multiple-angle identities supply the third and fifth harmonics without further sine
    // calls. With s, colour and weight all 1 the result is 1 − 0.25 + 0.1 = 0.85.
    const double s3 = s * s * s;
    const double s5 = s3 * s * s;
    return s + colour * (0.25 * (3.0 * s - 4.0 * s3) + 0.1 * fifth_weight * (16.0 * s5 - 20.0 * s3 + 5.0 * s));
}

}  // namespace

OctaveFilters OctaveFilters::create(float fs, double lowpass_hz) {
    OctaveFilters f;
    for (std::size_t c = 0; c < 2; ++c) {
        f.dc_block[c] = TptSvf64::create(fs);
        f.dc_block[c].set_cutoff_q(12.0, 0.7071067811865476);
        for (std::size_t k = 0; k < 4; ++k) {
            f.lowpass[c][k] = TptSvf64::create(fs);
            f.lowpass[c][k].set_cutoff_q(lowpass_hz, butterworth8_q[k]);
        }
    }
    return f;
}

PitchTracker PitchTracker::create(float sample_rate) {
    PitchTracker t;
    const double fs = sample_rate;
    // At 48000 Hz this gives a decimation of 16 and a 3000 Hz frame rate, hence an 840 Hz lowpass,
    // a window of 108 frames, a hop of 11 and a longest lag of 138.
    t.decimation = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(fs / 3000.0)));
    t.decimated_rate = fs / t.decimation;
    t.lowpass_hz = std::min(0.28 * t.decimated_rate, 920.0);
    t.filters = OctaveFilters::create(sample_rate, t.lowpass_hz);
    t.window = rounded(0.036 * t.decimated_rate);
    t.hop = std::max<std::uint32_t>(rounded(0.0035 * t.decimated_rate), 1);
    t.max_lag = static_cast<std::uint32_t>(std::ceil(t.decimated_rate / 22.0)) + 1;
    if (t.max_lag >= lag_slots || t.window + t.max_lag > ring_frames)
        dsp::detail::stop_broken("octave tracker tables too small for the rate");
    t.decimation_countdown = t.decimation;
    // The first decimated frame already runs the analysis, which reports no pitch until enough
    // history exists.
    t.hop_countdown = 1;
    return t;
}

void PitchTracker::reset() {
    TptSvf64::clear_groups({filters.dc_block}, filters.lowpass);
    // Ring, sums and fill have to be cleared together, because push later subtracts ring frames
    // from the sums on the assumption that they were once added.
    ring = {};
    cross = {};
    energy_now = {};
    energy_lagged = {};
    write = fill = 0;
    decimation_countdown = decimation;
    hop_countdown = 1;
}

PitchTracker::Result PitchTracker::push(double left, double right, double tracking_high_hz) {
    std::array<double, 2> x{left, right};
    for (std::size_t c = 0; c < 2; ++c) {
        TptSvf64& dc = filters.dc_block[c];
        x[c] = dc.high(x[c], dc.process(x[c]));
        flush_states(dc);
        // The lowpass runs at the full rate, before frames are dropped, so that higher content is
        // attenuated instead of folding down into the analysis.
        for (TptSvf64& section : filters.lowpass[c]) {
            x[c] = section.process(x[c]).low;
            flush_states(section);
        }
    }
    if (--decimation_countdown != 0) return {};
    decimation_countdown = decimation;

    // The frame is stored before write and fill advance, so at(0) is this frame and fill counts
    // only the earlier ones.
    ring[write] = x;
    const auto at = [&](std::uint32_t back) -> const std::array<double, 2>& {
        return ring[(write + ring_frames - back) % ring_frames];
    };
    const std::uint32_t lags = std::min(max_lag, fill);
    for (std::uint32_t i = 1; i <= lags; ++i) {
        const auto& partner = at(i);
        cross[i] += x[0] * partner[0] + x[1] * partner[1];
        energy_now[i] += x[0] * x[0] + x[1] * x[1];
        energy_lagged[i] += partner[0] * partner[0] + partner[1] * partner[1];
        // Taking out the pair that leaves the window keeps each sum at window products without
        // recomputing it. With a window of 108 and lag 10, this begins at a fill of 118 and
        // removes the frame 108 back with its partner 118 back.
        if (fill >= i + window) {
            const auto& leaving = at(window);
            const auto& leaving_partner = at(window + i);
            cross[i] -= leaving[0] * leaving_partner[0] + leaving[1] * leaving_partner[1];
            energy_now[i] -= leaving[0] * leaving[0] + leaving[1] * leaving[1];
            energy_lagged[i] -= leaving_partner[0] * leaving_partner[0] + leaving_partner[1] * leaving_partner[1];
        }
    }
    write = (write + 1) % ring_frames;
    fill = std::min<std::uint32_t>(fill + 1, ring_frames);

    if (--hop_countdown != 0) return {};
    hop_countdown = hop;

    const double fd = decimated_rate;
    const auto settle = static_cast<std::int64_t>(std::round(0.012 * fd));
    // Lags are searched only as far as the history supports. At 3000 Hz with 90 frames, settle is
    // 36 and the limit is min(54, 138, 60) = 54. Signed arithmetic lets the first term go negative
    // early on.
    const std::int64_t usable = std::min({static_cast<std::int64_t>(fill) - settle, static_cast<std::int64_t>(max_lag),
                                          static_cast<std::int64_t>(2 * fill / 3)});
    if (usable < 3) return {Outcome::NoPitch};
    const auto e = static_cast<std::uint32_t>(usable);
    for (std::uint32_t l = 1; l <= e; ++l) {
        const double den = energy_now[l] + energy_lagged[l];
        // An exact repeat at this lag gives 1. Windows with almost no energy give 0, which avoids
        // dividing by a tiny sum.
        normalized[l] = den > 1e-10 ? std::clamp(2.0 * cross[l] / den, -1.0, 1.0) : 0.0;
    }
    std::size_t count = 0;
    double highest = 0.0;
    for (std::uint32_t l = 2; l + 1 <= e; ++l) {
        const double t = normalized[l - 1], v = normalized[l], a = normalized[l + 1];
        if (!(v >= 0.55 && v > t && v > a)) continue;
        // A parabola through three points places the peak between lags. For 0.8, 0.9, 0.7 the
        // offset is −0.167 and the height 0.904. The strict maximum tested above keeps the divisor
        // below zero.
        const double b = std::clamp((t - a) * 0.5 / (t - 2.0 * v + a), -0.5, 0.5);
        const double height = std::min(v - 0.25 * (t - a) * b, 1.0);
        peaks[count++] = {1, fd / (l + b), height};
        highest = std::max(highest, height);
    }
    const std::span<const HarmonicCandidate> found(peaks.data(), count);
    const HarmonicCandidate* choice = nullptr;
    // Peaks were gathered by rising lag, so frequencies fall along the list and the first match is
    // the highest. Multiples of a period correlate almost as well as the period, so taking the
    // overall maximum could land octaves too low. At a ratio of 0.1 a peak needs 0.9921 of the
    // highest; at 0.3 the tolerance is capped and 0.943 is enough.
    for (const HarmonicCandidate& p : found) {
        const double ratio = p.frequency / fd;
        if (p.amplitude >= (0.993 - std::min(9.0 * ratio * ratio * ratio * ratio, 0.05)) * highest) {
            choice = &p;
            break;
        }
    }
    if (choice == nullptr) return {Outcome::NoPitch};
    Result r{Outcome::Pitch, choice->frequency, choice->amplitude};
    // A pitch within range may be a subharmonic of a note above it. When next_harmonic finds a
    // nearly equal peak at a multiple above the limit, that one is returned, and Octave::process
    // then drops the lock because it exceeds the same limit.
    if (!(r.frequency > tracking_high_hz)) {
        std::size_t position = 0;
        bool finished = false;
        const octave::HarmonicStep step =
            octave::next_harmonic(found, position, tracking_high_hz, r.frequency, r.confidence, finished);
        if (step.outcome == octave::HarmonicOutcome::Found) r = {Outcome::Pitch, step.frequency, step.amplitude};
    }
    return r;
}

Octave Octave::create(float sample_rate, std::span<const double> v) {
    if (v.size() != Count) dsp::detail::stop_broken("octave descriptor shape");
    Octave o;
    o.sample_rate = sample_rate;
    o.tracker = PitchTracker::create(sample_rate);
    o.follower = time_ms(22.0, sample_rate);
    // NaN equals nothing, so the first update_parameters call treats each value as changed and
    // computes the coefficients.
    o.values.fill(std::numeric_limits<double>::quiet_NaN());
    o.update_parameters(v);
    return o;
}

void Octave::update_parameters(std::span<const double> v) {
    if (v.size() != Count) dsp::detail::stop_broken("octave descriptor shape");
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return !(v[i] == values[i]); };
    if (changed(SubsonicHz))
        subsonic_coefficient = static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * 0.644 * v[SubsonicHz] / fs));
    if (changed(VoiceCutoffHz)) {
        const double s = std::sin(std::numbers::pi * v[VoiceCutoffHz] / fs);
        // d equals 1 − cos(2πf/fs), written in half-angle form to avoid cancellation at low
        // cutoffs. The root below then gives a one-pole lowpass that is 3 dB down at f.
        const double d = 2.0 * s * s;
        voice_coefficient = static_cast<float>(std::sqrt((d + 2.0) * d) - d);
    }
    if (changed(NoteFloorDb)) floor = std::pow(10.0, v[NoteFloorDb] / 20.0);
    if (changed(AttackMs)) attack = time_ms(v[AttackMs], fs);
    if (changed(ReleaseMs)) release = time_ms(v[ReleaseMs], fs);
    if (changed(GlideMs)) glide = v[GlideMs] == 0.0 ? 1.0 : time_ms(v[GlideMs], fs);
    std::copy(v.begin(), v.end(), values.begin());
}

std::pair<float, float> Octave::process(float left_in, float right_in) {
    const float left = std::isfinite(left_in) ? left_in : 0.0f;
    const float right = std::isfinite(right_in) ? right_in : 0.0f;
    const double fs = sample_rate;
    const double l = left, r = right;
    mean_square += (std::max(l * l, r * r) - mean_square) * follower;
    if (mean_square < 1e-20) mean_square = 0.0;
    // The factor √2 makes a steady sine read as its peak: amplitude 0.5 has a mean square of
    // 0.125, whose root is 0.354, giving 0.5.
    double level = std::sqrt(mean_square) * std::numbers::sqrt2;

    const double high = values[TrackingHighHz];
    const PitchTracker::Result result = tracker.push(l, r, high);
    // When the two range settings are closer than a semitone, or reversed, the lower bound falls
    // to a semitone below the upper one.
    if (result.outcome == PitchTracker::Outcome::Pitch && level >= floor &&
        result.confidence >= values[LockConfidence] && result.frequency <= high &&
        result.frequency >= std::min(values[TrackingLowHz], high / 1.059463094359)) {
        const double g = result.frequency;
        const double lock = lock_frequency;
        const bool near_lock = std::fabs(lock - g) < 0.045 * std::max(lock, g);
        const bool near_candidate =
            candidate && std::fabs(candidate_frequency - g) < 0.045 * std::max(candidate_frequency, g);
        // An existing lock follows changes under 4.5 percent at once. A larger jump, or a first
        // note, must be confirmed by two successive analyses that agree; until then it is only the
        // candidate and the old lock stays.
        if (near_lock || near_candidate) {
            lock_frequency = static_cast<float>(g);
            lock_confidence = static_cast<float>(result.confidence);
        }
        candidate = true;
        candidate_frequency = g;
        candidate_confidence = result.confidence;
    } else if (result.outcome != PitchTracker::Outcome::NoAnalysis) {
        lock_frequency = lock_confidence = 0.0f;
        candidate = false;
    }

    if (lock_frequency > 0.0f) {
        const double lock = lock_frequency;
        // From silence the glide starts on the new pitch itself; a note taken while the envelope
        // still sounds slides from the old one. Without a lock glided keeps its value, so the
        // release holds the last pitch.
        const double start = envelope == 0.0 ? lock : glided;
        glided = start + (lock - start) * glide;
        if (!(level >= floor)) level = 0.0;
    } else {
        level = 0.0;
    }
    envelope += (level - envelope) * (level > envelope ? attack : release);
    // The envelope has to reach exactly 0, since the glide start and the voices test for equality
    // with 0.
    if (level == 0.0 && envelope < 1e-7) envelope = 0.0;

    const double phi = phase;
    // The phase runs at a quarter of the glided pitch and the voices read it times 1, 2 and 8, so
    // 220 Hz yields 55, 110 and 440 Hz. Whole multiples stay continuous when the phase wraps.
    phase += glided / 4.0 / fs;
    if (phase >= 1.0) phase -= std::floor(phase);

    auto voice = [&](double level_value, double multiple, double f_voice, double colour) {
        if (level_value == 0.0 || envelope == 0.0) return 0.0;
        // The fifth harmonic fades out before it nears half the sample rate: full up to 0.40 of
        // the rate, gone from 0.46.
        const double fifth = std::clamp((0.46 - 5.0 * f_voice / fs) / 0.06, 0.0, 1.0);
        return level_value * voice_shape(cycle_sine(multiple * phi), colour, fifth) * envelope;
    };
    float lower = static_cast<float>(voice(values[OctaveDown], 2.0, glided / 2.0, values[SubColor]) +
                                     voice(values[TwoOctavesDown], 1.0, glided / 4.0, values[SubColor]));
    const auto upper = static_cast<float>(voice(values[OctaveUp], 8.0, 2.0 * glided, values[UpperColor]));

    const float k = subsonic_coefficient;
    if (k != 0.0f) {
        subsonic[0] = flush_subnormal(subsonic[0] + (lower - subsonic[0]) * k);
        lower -= subsonic[0];
        subsonic[1] = flush_subnormal(subsonic[1] + (lower - subsonic[1]) * k);
        lower -= subsonic[1];
    } else {
        subsonic = {};
    }
    voice_state = flush_subnormal(voice_state + (lower + upper - voice_state) * voice_coefficient);
    const float y = voice_state;
    const auto dry = static_cast<float>(values[DryLevel]);
    // With unity dry level and silent voices the input is returned untouched; adding 0 would turn
    // −0 into +0.
    if (dry != 1.0f || y != 0.0f) return {y + dry * left, y + dry * right};
    return {left, right};
}

void Octave::reset() {
    tracker.reset();
    candidate = false;
    lock_frequency = lock_confidence = 0.0f;
    voice_state = 0.0f;
    mean_square = glided = envelope = phase = 0.0;
    subsonic = {};
}

}  // namespace velmora::fx
