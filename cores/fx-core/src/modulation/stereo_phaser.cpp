/*
 * Runs a stereo phaser: each channel passes through twelve all-pass sections in series, and the
 * signal after 4, 6, 8 or 12 of them is mixed with the dry input and fed back, low-passed, to the
 * start of the chain. StereoPhaser::process moves the envelope and the LFO on every frame, while
 * design turns them into section coefficients once per control interval and step_channels glides
 * towards those in between. Parameters arrive as one span of doubles; compute_coefficients derives
 * the costly values and stores the span, which design and rate_hz read later.
 */
#include "velmora/fx/modulation/stereo_phaser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/multiband/crossover.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::fx {

namespace {

// Positions in the parameter span. check_shape compares the length, not the order, so a reordering
// here has to be matched by whoever fills the span.
enum Value : std::size_t {
    rate, depth, regeneration, dry_wet, stages, center_hz, shape, cycle_beats, spread, stereo_phase, stereo_offset,
    damping_hz, protection_hz, trim_db, envelope_blend, envelope_release_ms
};

// Offsets of the twelve sections in units of the stage spread (octaves), in chain order.
constexpr std::array<double, 12> spread_offsets{-1.0 / 2,  1.0 / 2,  -1.0 / 6, 1.0 / 6, -1.0 / 3, 1.0 / 3,
                                                -1.0 / 12, 1.0 / 12, -5.0 / 12, 5.0 / 12, -1.0 / 4, 1.0 / 4};

// Written as a negated equality so that NaN differs from everything, itself included. The NaN
// placed in spread_cache by create therefore forces the first design to fill spread_factors.
bool differs(double a, double b) { return !(a == b); }

// 1 − exp(−1/(seconds·fs)) in f64, rounded to f32.
double time_constant(double seconds, double fs) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * fs)));
}

void check_shape(std::span<const double> v) {
    if (v.size() != StereoPhaser::value_count) dsp::detail::stop_broken("stereo phaser descriptor shape");
}

void set_weights(PhaserTapWeights& w, std::uint64_t index) {
    if (index > 3) dsp::detail::stop_broken("stereo phaser stage index above 3");
    w.fill(0.0);
    w[index] = 1.0;
}

}  // namespace

namespace {

// Square roots of 12·N values, two at a time where SSE2 is there (the same correctly rounded
// results as std::sqrt; every input here is positive, so errno never matters).
template <std::size_t N>
void square_roots(std::array<std::array<double, 12>, N>& v) {
#if defined(__SSE2__)
    for (auto& row : v)
        for (std::size_t j = 0; j < 12; j += 2) _mm_storeu_pd(&row[j], _mm_sqrt_pd(_mm_loadu_pd(&row[j])));
#else
    for (auto& row : v)
        for (double& x : row) x = std::sqrt(x);
#endif
}

// One sample through N channels side by side: the coefficient glide and the square roots first,
// for all sections at once, then the all-pass chains, whose serial multiply-adds interleave
// across the channels. Each channel's arithmetic is the same as on its own.
template <std::size_t N>
std::array<float, N> step_channels(const std::array<StereoPhaserChannel*, N>& ch, const std::array<float, N>& x,
                                   const PhaserFrameValues& f, const PhaserTapWeights& w) {
    std::array<std::array<double, 12>, N> c{};
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < 12; ++j) {
            StereoPhaserChannel::Section& s = ch[i]->sections[j];
            // The glide has no stop at its target: k arrives there after control_interval steps
            // and would run past it if design did not then set a new increment.
            s.k += s.increment;
            // With c = sqrt(1 − k²) each section is a rotation of input and state, so out² + new
            // state² equals u² + old state² even while k moves. For k = 0.6 this line gives 0.64
            // and the root is 0.8.
            c[i][j] = (1.0 + s.k) * (1.0 - s.k);
        }
    square_roots(c);
    std::array<double, N> u{};
    std::array<std::array<double, 4>, N> outs{};
    // feedback_memory still holds the value from the previous sample, which gives the feedback
    // loop the one-sample delay it needs to be computable.
    for (std::size_t i = 0; i < N; ++i) u[i] = static_cast<double>(x[i]) + f.feedback * ch[i]->feedback_memory;
    // Unrolled, so u and the taps stay in registers instead of round trips through memory on
    // the serial path.
#pragma GCC unroll 12
    for (std::size_t j = 0; j < 12; ++j)
#pragma GCC unroll 2
        for (std::size_t i = 0; i < N; ++i) {
            StereoPhaserChannel::Section& s = ch[i]->sections[j];
            // Both results need the old u and the old state, so out is kept aside until the state
            // has been written.
            const double out = s.k * u[i] + c[i][j] * s.state;
            s.state = flush_subnormal(c[i][j] * u[i] - s.k * s.state);
            u[i] = out;
            // Taps after 4, 6 and 8 sections; the fourth tap, after all 12, is what remains in u
            // when the loop ends.
            if (j == 3) outs[i][0] = out;
            else if (j == 5) outs[i][1] = out;
            else if (j == 7) outs[i][2] = out;
        }
    std::array<float, N> y{};
    for (std::size_t i = 0; i < N; ++i) {
        StereoPhaserChannel& cc = *ch[i];
        // Away from a stage change one weight is 1 and the rest are 0. During a change the
        // weighted sum crossfades the taps, and the feedback follows the same blend.
        const double tapped = 0.0 + w[0] * outs[i][0] + w[1] * outs[i][1] + w[2] * outs[i][2] + w[3] * u[i];
        cc.feedback_memory = flush_subnormal(cc.feedback_memory + f.damping * (tapped - cc.feedback_memory));
        const auto wet = static_cast<float>(tapped * f.wet_trim);
        const float p = f.protection;
        const float z = f.mix;
        // Without protection this is a plain dry/wet crossfade. A mix of zero returns the input
        // bit for bit, but the chain and feedback above have run anyway, so their state is current
        // when the mix comes up.
        if (p == 0.0f) {
            y[i] = z == 0.0f ? x[i] : x[i] * (1.0f - z) + wet * z;
            continue;
        }
        // The crossfade equals x + z·(wet − x), so high-passing only that difference, with two
        // one-pole stages in series, leaves the low end dry while the phasing acts above it.
        const float e = wet - x[i];
        cc.protection_1 = flush_subnormal(cc.protection_1 + p * (e - cc.protection_1));
        const float h = e - cc.protection_1;
        cc.protection_2 = flush_subnormal(cc.protection_2 + p * (h - cc.protection_2));
        y[i] = z == 0.0f ? x[i] : x[i] + z * (h - cc.protection_2);
    }
    return y;
}

}  // namespace

float StereoPhaserChannel::process(float x, const PhaserFrameValues& f, const PhaserTapWeights& w) {
    return step_channels<1>({this}, {x}, f, w)[0];
}

// Looks at signal memory alone. k and its increment may still be moving, but with zero states and
// zero input they yield zero output.
bool StereoPhaserChannel::is_idle() const {
    for (const Section& s : sections)
        if (s.state != 0.0) return false;
    return feedback_memory == 0.0 && protection_1 == 0.0f && protection_2 == 0.0f;
}

StereoPhaser StereoPhaser::create(float sample_rate, std::span<const double> v) {
    check_shape(v);
    StereoPhaser p;
    p.sample_rate = sample_rate;
    const double fs = sample_rate;
    p.spread_factors.fill(1.0);
    p.spread_cache = std::numeric_limits<double>::quiet_NaN();
    // Frames between two designs, about 4000 designs per second: 48000 Hz gives 12, 44100 Hz gives
    // 11. The minimum of 1 matters because process decrements the counter right after a design.
    p.control_interval = std::max<std::uint64_t>(whole_delay(std::round(fs / 4000.0)), 1);
    p.attack = time_constant(0.004, fs);
    p.crossfade = time_constant(0.0035, fs);
    p.values.fill(std::numeric_limits<double>::quiet_NaN());
    // Has to precede set_weights, since this call sets stage_index.
    p.compute_coefficients(true, v);
    set_weights(p.weights, p.stage_index);
    return p;
}

void StereoPhaser::compute_coefficients(bool all, std::span<const double> v) {
    const double fs = sample_rate;
    // Compares with the previous span, so values may be overwritten only at the end of this
    // function.
    auto changed = [&](std::size_t i) { return all || differs(v[i], values[i]); };
    stage_index = whole_delay(v[stages]);
    frame.feedback = v[regeneration];
    frame.mix = static_cast<float>(v[dry_wet]);
    if (changed(damping_hz)) {
        const double s = std::sin(std::numbers::pi * v[damping_hz] / fs);
        // Here k = 1 − cos(2πf/fs), and the root solves for the one-pole coefficient whose
        // half-power point lies exactly at f. At f = fs/4, k is 1 and the coefficient is sqrt(3) −
        // 1, about 0.732.
        const double k = 2.0 * s * s;
        frame.damping = static_cast<float>(std::sqrt((2.0 + k) * k) - k);
    }
    if (changed(protection_hz)) {
        frame.protection = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * v[protection_hz] / fs));
        // At 0 Hz the coefficient is 0 and step_channels no longer touches these two states. Left
        // nonzero, they would keep is_idle false and leak into the output when protection is
        // turned on again.
        if (v[protection_hz] == 0.0)
            for (StereoPhaserChannel& c : channels) c.protection_1 = c.protection_2 = 0.0f;
    }
    if (changed(trim_db)) frame.wet_trim = std::pow(10.0, 0.05 * v[trim_db]);
    if (changed(envelope_release_ms)) release = time_constant(v[envelope_release_ms] * 0.001, fs);
    std::copy(v.begin(), v.end(), values.begin());
}

void StereoPhaser::update_parameters(std::span<const double> v) {
    check_shape(v);
    compute_coefficients(false, v);
    if (stage_index > 3) dsp::detail::stop_broken("stereo phaser stage index above 3");
}

double StereoPhaser::rate_hz(double tempo) const {
    const double b = values[cycle_beats];
    // A positive beat count overrides the free rate. With a tempo of 120 and 4 beats per cycle the
    // result is 120 / 240 = 0.5 Hz; beats below 0.125 count as 0.125 and the result is capped at
    // 40 Hz.
    if (b > 0.0) return std::min(delay_tempo(tempo) / (60.0 * std::max(b, 0.125)), 40.0);
    return values[rate];
}

void StereoPhaser::design() {
    const double fs = sample_rate;
    const double s = values[spread];
    if (differs(s, spread_cache)) {
        for (std::size_t j = 0; j < 12; ++j) spread_factors[j] = std::exp2(s * spread_offsets[j]);
        spread_cache = s;
    }
    const double octaves = values[depth] * 2.5;
    const double blend = values[envelope_blend];
    // Degrees to cycles, half for each side: 90 degrees moves the channels by 0.125 cycle in
    // opposite directions, 0.25 apart. The offset below is split likewise, from semitones to
    // octaves.
    const double half_phase = values[stereo_phase] / 720.0;
    const double half_offset = values[stereo_offset] * 0.5 / 12.0;
    const double n = whole_as_double(control_interval);
    for (std::size_t c = 0; c < 2; ++c) {
        const double x = c == 0 ? lfo_phase - half_phase : lfo_phase + half_phase;
        const double sign = c == 0 ? -1.0 : 1.0;
        const double sine = std::sin(2.0 * std::numbers::pi * x);
        const double a = x + 0.25;
        // The floor wraps the phase into 0 to 1 even when the left channel's x is negative. The
        // quarter-cycle shift lines the triangle up with the sine: 0 at x = 0, 1 at x = 0.25, so
        // the shape blend keeps the peaks in place.
        const double p = a - std::floor(a);
        const double tri = 1.0 - 4.0 * std::fabs(p - 0.5);
        const double lfo = sine + (tri - sine) * values[shape];
        // The envelope is stretched from 0..1 to −1..1 and takes the share |blend| from the LFO; a
        // negative blend turns its direction round.
        const double m = lfo * (1.0 - std::fabs(blend)) + (2.0 * envelope - 1.0) * blend;
        const double centre = values[center_hz] * std::exp2(m * octaves + sign * half_offset);
        for (std::size_t j = 0; j < 12; ++j) {
            // Staying between 0 and fs/2 keeps the tangent positive and finite, hence k strictly
            // inside −1..1 and the square root in step_channels positive. At fs/4 the target is 0.
            const double f = std::clamp(centre * spread_factors[j], 25.0, 0.45 * fs);
            const double t = std::tan(std::numbers::pi * f / fs);
            const double target = (t - 1.0) / (t + 1.0);
            StereoPhaserChannel::Section& sec = channels[c].sections[j];
            // The slope starts from the k actually reached, so rounding from earlier glides does
            // not build up. The first design has nothing to glide from and jumps straight to its
            // target.
            if (started) {
                sec.increment = (target - sec.k) / n;
            } else {
                sec.k = target;
                sec.increment = 0.0;
            }
        }
    }
    started = true;
    control_counter = control_interval;
}

std::pair<float, float> StereoPhaser::process(float l, float r, double tempo) {
    const double fs = sample_rate;
    const double phase = lfo_phase;
    double next = phase + rate_hz(tempo) / fs;
    if (next >= 1.0) next -= 1.0;
    const double level = std::fmax(std::fabs(l), std::fabs(r));
    // Squeezes the louder channel's level into 0..1: silence gives 0, 0.125 gives 0.5 and full
    // scale 1.0 gives about 0.89.
    const double e = level / (level + 0.125);
    envelope += (e - envelope) * (e <= envelope ? release : attack);
    // The design reads the phase of this frame, before the advance.
    if (control_counter == 0) design();
    lfo_phase = next;
    --control_counter;
    const std::uint64_t index = stage_index;
    if (weights[index] != 1.0) {
        for (std::size_t i = 0; i < 4; ++i) weights[i] += ((i == index ? 1.0 : 0.0) - weights[i]) * crossfade;
        // The exponential approach would linger just short of 1, so it snaps to exact weights,
        // after which the test above skips this work. Starting from 0 that takes roughly 40 ms.
        if (weights[index] > 0.99999) set_weights(weights, index);
    }
    const auto y = step_channels<2>({&channels[0], &channels[1]}, {l, r}, frame, weights);
    return {y[0], y[1]};
}

// Keeps the parameters and what compute_coefficients derived from them. A zero counter with
// started cleared makes the next frame design at once and jump to its targets, and a stage
// crossfade under way is completed immediately.
void StereoPhaser::reset() {
    started = false;
    control_counter = 0;
    set_weights(weights, stage_index);
    channels = {};
    lfo_phase = 0.0;
    envelope = 0.0;
}

}  // namespace velmora::fx
