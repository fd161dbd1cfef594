/*
 * Renders voices of four sine operators that modulate each other's phase. FmRouting says which
 * operators feed which and which are heard; apply_settings and start pass through tune, which
 * derives the phase steps and levels that rendering reads. render works in blocks and picks
 * render_frames while a fade runs, render_block otherwise. Both advance the same envelopes, phases
 * and feedback samples, so a voice can change between them at a block boundary, and their
 * arithmetic has to stay in step. A voice lasts as long as one of its carrier envelopes runs.
 */
#include "velmora/synth/instruments/fm/fm_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/instruments/fm/operator_sine.hpp"


namespace velmora::synth {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Each field gives its value, the default to fall back on, and its lower and upper limit. The
// braces fill FmOperatorSettings by position, so the order here must follow its members.
FmOperatorSettings sanitized(const FmOperatorSettings& s) noexcept {
    const FmOperatorSettings d;
    const auto field = sanitize_field;
    return {field(s.attack_ms, d.attack_ms, 0.5f, 20000.0f), field(s.decay_ms, d.decay_ms, 1.0f, 20000.0f),
            field(s.sustain, d.sustain, 0.0f, 1.0f),         field(s.release_ms, d.release_ms, 2.0f, 30000.0f),
            field(s.ratio, d.ratio, 0.25f, 16.0f),           field(s.detune_cents, d.detune_cents, -100.0f, 100.0f),
            field(s.level, d.level, 0.0f, 1.0f),             field(s.velocity, d.velocity, 0.0f, 1.0f)};
}

bool held(const ModelEnvelope& envelope) noexcept { return !envelope.idle() && !envelope.releasing(); }

}  // namespace

FmSettings FmSettings::sanitized() const noexcept {
    FmSettings s = *this;
    // Qualified because inside this member function the plain name would find the member itself.
    for (FmOperatorSettings& op : s.operators) op = synth::sanitized(op);
    s.feedback = sanitize_field(feedback, 0.0f, 0.0f, 1.0f);
    s.gain = sanitize_field(gain, 1.0f, 0.0f, 4.0f);
    return s;
}

// Bit j of masks[n] means that operator j + 1 modulates operator n + 1, and scale is one over the
// number of carriers. Algorithm 2 has operator 2 feeding 1 and operator 4 feeding 3, with 1 and 3
// heard at half gain each. Modulators always have the higher number, which lets rendering go from
// 4 down to 1 in one pass. An unlisted number gives the chain 4, 3, 2, 1.
FmRouting FmRouting::of(std::uint8_t algorithm) noexcept {
    constexpr std::uint8_t op2 = 1u << 1, op3 = 1u << 2, op4 = 1u << 3;
    switch (algorithm) {
        case 1: return {{op2 | op3, 0, op4, 0}, {true, false, false, false}, 1.0f};
        case 2: return {{op2, 0, op4, 0}, {true, false, true, false}, 1.0f / 2.0f};
        case 3: return {{op2 | op3 | op4, 0, 0, 0}, {true, false, false, false}, 1.0f};
        case 4: return {{0, 0, op4, 0}, {true, true, true, false}, 1.0f / 3.0f};
        case 5: return {{0, 0, 0, 0}, {true, true, true, true}, 1.0f / 4.0f};
        default: return {{op2, op3, op4, 0}, {true, false, false, false}, 1.0f};
    }
}

void FmVoice::prepare(float sample_rate, const FmSettings& settings) noexcept {
    // Set before the other steps, since both reset and apply_settings reach tune, which divides by
    // the rate.
    rate_ = model_sample_rate(sample_rate);
    fade_.coefficient = VoiceFade::coefficient_for(rate_);
    reset();
    apply_settings(settings);
}

bool FmVoice::sounding() const noexcept {
    for (std::size_t op = 0; op < 4; ++op) {
        // Only carriers count: a modulator whose envelope still runs is not heard by itself.
        if (routing_.carriers[op] && !envelopes_[op].idle()) return true;
    }
    return false;
}

bool FmVoice::releasing() const noexcept {
    if (!sounding()) return false;
    if (fade_.fading) return true;
    for (std::size_t op = 0; op < 4; ++op) {
        if (routing_.carriers[op] && held(envelopes_[op])) return false;
    }
    return true;
}

// The phases are kept here; only reset returns them to zero.
void FmVoice::stop() noexcept {
    for (ModelEnvelope& envelope : envelopes_) envelope.stop();
    feedback_1_ = feedback_2_ = 0.0f;
    fade_.clear();
}

void FmVoice::reset() noexcept {
    stop();
    phases_ = {};
    note_ = 60.0f;
    velocity_ = velocity_squared_ = 0.0f;
    tune();
}

void FmVoice::apply_settings(const FmSettings& settings) noexcept {
    const bool was_sounding = sounding();
    settings_ = settings;
    routing_ = FmRouting::of(settings.algorithm);
    feedback_ = settings.feedback * std::numbers::pi_v<float>;
    for (std::size_t op = 0; op < 4; ++op) {
        const FmOperatorSettings& s = settings.operators[op];
        envelopes_[op].set_times({s.attack_ms, s.decay_ms, s.sustain, s.release_ms}, rate_);
    }
    // A new routing can turn idle operators into carriers, or make a modulator that was still
    // running audible. A voice that does not sound both before and after the change is cleared, so
    // no such remainder is heard.
    if (!was_sounding || !sounding()) stop();
    tune();
}

// Operator frequencies from the note, at most 0.45 × rate, and the velocity-scaled levels.
void FmVoice::tune() noexcept {
    double pitch = note_;
    if (!std::isfinite(pitch)) pitch = 69.0;
    const double base = 440.0 * std::exp2((std::clamp(pitch, -150.0, 150.0) - 69.0) / 12.0);
    const double limit = 0.45 * rate_;
    for (std::size_t op = 0; op < 4; ++op) {
        const FmOperatorSettings& s = settings_.operators[op];
        const double cents = std::isfinite(s.detune_cents) ? std::clamp<double>(s.detune_cents, -9600.0, 9600.0) : 0.0;
        const double f = base * s.ratio * std::exp2(cents / 1200.0);
        // A NaN frequency gets the highest step allowed. With the step at most 0.45, one
        // subtraction is enough to wrap a phase.
        increments_[op] = std::isnan(f) ? 0.45 : std::min(f, limit) / rate_;
        // The operator's velocity setting blends between a fixed level and one that follows
        // velocity: at setting 0.5 and velocity 0.5 the factor is 0.25 + 0.5 = 0.75. It applies to
        // modulators too, so velocity changes the tone as well as the loudness.
        levels_[op] = s.level * (velocity_ * s.velocity + (1.0f - s.velocity));
    }
}

void FmVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    // A voice that sounds and is not fading keeps its envelope state and feedback when struck
    // again; in other cases the leftovers are cleared first.
    if (fade_.fading || !sounding()) stop();
    note_ = static_cast<float>(key) + (std::isfinite(cents) ? cents : 0.0f) / 100.0f;
    velocity_ = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    velocity_squared_ = velocity_ * velocity_;
    tune();
    for (ModelEnvelope& envelope : envelopes_) envelope.start();
}

void FmVoice::release() noexcept {
    for (ModelEnvelope& envelope : envelopes_) {
        if (!envelope.idle()) envelope.release();
    }
}

void FmVoice::render(float* left, float* right, std::size_t frames) noexcept {
    if (!sounding()) {
        stop();
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        // block_frames is the size of the stack arrays in render_block, so a longer run must be
        // split.
        const std::size_t n = std::min(frames - done, block_frames);
        const bool runs = fade_.fading ? render_frames(left + done, right + done, n) : render_block(left + done, right + done, n);
        if (!runs) return;
        done += n;
    }
}

// Frame by frame, operators from 4 down to 1: the reference order of every step.
bool FmVoice::render_frames(float* left, float* right, std::size_t frames) noexcept {
    const float gain = routing_.scale * velocity_squared_;
    for (std::size_t i = 0; i < frames; ++i) {
        std::array<float, 4> y{};
        bool carrier_runs = false;
        for (std::size_t n = 4; n-- > 0;) {
            float input = 0.0f;
            if (n == 3) {
                // Operator 4 modulates itself with the average of its last two outputs, scaled by
                // at most pi radians.
                input = feedback_ * 0.5f * (feedback_1_ + feedback_2_);
            } else {
                for (std::size_t j = n + 1; j < 4; ++j) {
                    if ((routing_.masks[n] >> j & 1) != 0) input += y[j];
                }
                // A modulator at full output 1 shifts the phase by 8 radians. render_block uses
                // the same factor.
                input *= 8.0f;
            }
            const float level = envelopes_[n].next();
            // Read after the envelope has stepped, so the frame in which the last carrier goes
            // idle is still added before the voice stops.
            carrier_runs = carrier_runs || (routing_.carriers[n] && !envelopes_[n].idle());
            y[n] = sine_as_float(static_cast<double>(input) + two_pi * phases_[n]) * level * levels_[n];
            phases_[n] += increments_[n];
            if (phases_[n] >= 1.0) phases_[n] -= 1.0;
        }
        feedback_2_ = feedback_1_;
        feedback_1_ = y[3];
        float sum = 0.0f;
        for (std::size_t n = 0; n < 4; ++n) {
            if (routing_.carriers[n]) sum += y[n];
        }
        float out = gain * sum;
        float unused = 0.0f;
        // The signal is the same on both channels, so only out matters and the second argument is
        // a dummy.
        const bool faded = fade_.fading && !fade_.apply(out, unused);
        left[i] += out;
        right[i] += out;
        // The sample of the last step is added; then the voice stops for the rest of the block.
        if (faded || !carrier_runs) {
            stop();
            return false;
        }
    }
    return true;
}

// The same steps as `render_frames` without a fade, reordered: each operator's envelope and
// phase run first for the whole block, then each operator's sines over the block, from 4 down
// to 1. An operator's output at level 0 is a signed zero, and every sum it enters starts from
// +0, so a block of such outputs is 0 without its sines. Operator 4 without feedback takes
// input 0. Envelopes that run past the frame where the voice stops are reset by the stop.
bool FmVoice::render_block(float* left, float* right, std::size_t frames) noexcept {
    float level[4][block_frames];
    std::size_t runs_until = 0;  // the carriers' last frame in a running stage, if any stops
    for (std::size_t n = 0; n < 4; ++n) {
        const std::size_t idle_from = envelopes_[n].run(level[n], frames);
        // The voice ends with its longest carrier, hence the maximum; modulators have no say.
        if (routing_.carriers[n]) runs_until = std::max(runs_until, idle_from);
    }
    const bool stops = runs_until < frames;
    // The frame in which the last carrier ends is still rendered, as in render_frames. With 16
    // frames and carriers returning 5 and 9, runs_until is 9 and count is 10.
    const std::size_t count = stops ? runs_until + 1 : frames;

    float y[4][block_frames];
    double argument[block_frames];
    float input[block_frames];
    for (std::size_t n = 4; n-- > 0;) {
        double phase = phases_[n];
        const double step = increments_[n];
        // Phases advance even for an operator that is skipped as silent below, so it is in the
        // right place when it is heard again.
        for (std::size_t i = 0; i < count; ++i) {
            argument[i] = two_pi * phase;
            phase += step;
            if (phase >= 1.0) phase -= 1.0;
        }
        phases_[n] = phase;

        const float scale = levels_[n];
        const float* lv = level[n];
        // Each sample needs the two before it, so this operator cannot use the batched sines and
        // is computed one sample at a time.
        if (n == 3 && feedback_ != 0.0f) {
            float last = feedback_1_, before = feedback_2_;
            for (std::size_t i = 0; i < count; ++i) {
                const float in = feedback_ * 0.5f * (last + before);
                y[3][i] = sine_as_float(static_cast<double>(in) + argument[i]) * lv[i] * scale;
                before = last;
                last = y[3][i];
            }
            continue;
        }
        bool heard = scale != 0.0f;
        if (heard) {
            heard = false;
            for (std::size_t i = 0; i < count; ++i) heard = heard || lv[i] != 0.0f;
        }
        if (!heard) {
            std::fill_n(y[n], count, 0.0f);
            continue;
        }
        if (n < 3 && routing_.masks[n] != 0) {
            std::fill_n(input, count, 0.0f);
            for (std::size_t j = n + 1; j < 4; ++j) {
                if ((routing_.masks[n] >> j & 1) == 0) continue;
                for (std::size_t i = 0; i < count; ++i) input[i] += y[j][i];
            }
            // The sum is scaled in float and only then widened, in the same order as
            // render_frames; another order could round differently.
            for (std::size_t i = 0; i < count; ++i) argument[i] = static_cast<double>(input[i] * 8.0f) + argument[i];
        }
        sines_as_float(argument, y[n], count);
        for (std::size_t i = 0; i < count; ++i) y[n][i] = y[n][i] * lv[i] * scale;
    }
    // Must come before feedback_1_ is overwritten: with a single frame, the older sample is the
    // previous feedback_1_. count is at least 1 here, because render does not pass an empty block.
    feedback_2_ = count >= 2 ? y[3][count - 2] : feedback_1_;
    feedback_1_ = y[3][count - 1];

    const float gain = routing_.scale * velocity_squared_;
    float sum[block_frames];
    std::fill_n(sum, count, 0.0f);
    for (std::size_t n = 0; n < 4; ++n) {
        if (!routing_.carriers[n]) continue;
        for (std::size_t i = 0; i < count; ++i) sum[i] += y[n][i];
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float out = gain * sum[i];
        left[i] += out;
        right[i] += out;
    }
    // Only now, since stop clears the feedback samples stored above and resets the envelopes that
    // ran past the end.
    if (stops) stop();
    return !stops;
}

FmModel::FmModel(float sample_rate, std::uint32_t polyphony, const FmSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    // Each voice needs this before its first note, because prepare sets the rate, the fade
    // coefficient and the routing that rendering reads.
    for (std::size_t v = 0; v < voice_pool().size(); ++v) voice_pool().voice(v).prepare(this->sample_rate(), this->settings());
}

}  // namespace velmora::synth
