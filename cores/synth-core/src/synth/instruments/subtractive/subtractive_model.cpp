/*
 * Plays two oscillators and noise through a resonant low-pass filter, with vibrato, a filter
 * envelope and an amplitude envelope. A voice renders in blocks of at most voice_block frames,
 * each worked out in passes over stack arrays so that the sines, powers and tangents can be
 * computed many at a time. LFO phase, oscillators, noise and filter memory live in the voice and
 * carry over between blocks. prepare must come first, because the filter, fade, envelopes and LFO
 * depend on the rate.
 */
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/library_sine.hpp"
#include "velmora/synth/support/library_floats.hpp"
#include "velmora/synth/voice/voice_starts.hpp"

namespace velmora::synth {

namespace {

SubtractiveSettings::Oscillator sanitized(const SubtractiveSettings::Oscillator& o) noexcept {
    return {sanitize_field(o.detune_cents, 0.0f, -100.0f, 100.0f), sanitize_field(o.level, 1.0f, 0.0f, 1.0f),
            sanitize_field(o.pulse_width, 0.5f, 0.05f, 0.95f), std::clamp<std::int8_t>(o.octave, -3, 3), o.wave};
}

EnvelopeTimes times(const SubtractiveSettings::Envelope& e) noexcept {
    return {e.attack_ms, e.decay_ms, e.sustain, e.release_ms};
}

// A pitch in semitones as the power of two of 440 Hz: a pitch that is not finite is A4, and the
// pitch is held within ±150. `a4_times` takes the power of two to Hz, 440 when not finite.
float octaves_from_a4(float pitch) noexcept {
    if (!std::isfinite(pitch)) pitch = 69.0f;
    // Pitch 81 gives 1 octave and pitch 57 gives -1.
    return (std::clamp(pitch, -150.0f, 150.0f) - 69.0f) / 12.0f;
}

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

// octaves_from_a4 of (detune + depth) / 100 + base for the depths of eight frames, the same
// operations in the same order, so the same bits.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline Floats8 octaves_of(float detune, const Floats8& depth, float base) {
    const Floats8 pitch = (detune + depth) / 100.0f + base;
    // With the sign masked off, infinity is 0x7f800000 and a NaN is larger, so a smaller integer
    // means a finite number. The comparison gives a mask per lane that selects below.
    const Ints8 finite = (__builtin_bit_cast(Ints8, pitch) & 0x7fffffff) < 0x7f800000;
    // Adding a scalar to a zero vector spreads it over the eight lanes.
    const Floats8 p = finite ? pitch : Floats8{} + 69.0f;
    const Floats8 low = p < -150.0f ? Floats8{} - 150.0f : p;
    return ((150.0f < low ? Floats8{} + 150.0f : low) - 69.0f) / 12.0f;
}

// Both oscillators' octaves from A4 for the vibrato sines of a block, eight frames at a time;
// returns the frames done.
[[gnu::target("avx2,fma")]] std::size_t octaves_avx2(const SubtractiveSettings& s, float pitch, const float* vibrato,
                                                     float* hz1, float* hz2, std::size_t n) {
    // The base is summed first, just as the scalar loop groups it. Float addition is not
    // associative, so another grouping could change the last bits.
    const float base1 = s.osc1.octave * 12.0f + pitch, base2 = s.osc2.octave * 12.0f + pitch;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats8 v;
        // Copying through memcpy lets the arrays have any alignment.
        __builtin_memcpy(&v, vibrato + i, sizeof v);
        const Floats8 depth = s.vibrato_cents * v;
        const Floats8 one = octaves_of(s.osc1.detune_cents, depth, base1), two = octaves_of(s.osc2.detune_cents, depth, base2);
        __builtin_memcpy(hz1 + i, &one, sizeof one);
        __builtin_memcpy(hz2 + i, &two, sizeof two);
    }
    return i;
}

float a4_times(float power) noexcept {
    const float hz = 440.0f * power;
    return std::isfinite(hz) ? hz : 440.0f;
}

}  // namespace

SubtractiveSettings SubtractiveSettings::sanitized(float sample_rate) const noexcept {
    const SubtractiveSettings d;
    const float rate = model_sample_rate(sample_rate);
    const auto field = sanitize_field;
    SubtractiveSettings s;
    s.filter_envelope = filter_envelope.sanitized();
    s.amp_envelope = amp_envelope.sanitized();
    s.lfo_rate_hz = field(lfo_rate_hz, d.lfo_rate_hz, 0.0f, 12.0f);
    s.vibrato_cents = field(vibrato_cents, d.vibrato_cents, 0.0f, 100.0f);
    s.noise_level = field(noise_level, d.noise_level, 0.0f, 1.0f);
    // The upper limit follows the rate: 21600 Hz at 48000 Hz.
    s.cutoff_hz = field(cutoff_hz, d.cutoff_hz, 20.0f, 0.45f * rate);
    s.resonance = field(resonance, d.resonance, 0.0f, 1.0f);
    s.filter_envelope_octaves = field(filter_envelope_octaves, d.filter_envelope_octaves, -6.0f, 6.0f);
    s.key_tracking = field(key_tracking, d.key_tracking, 0.0f, 1.0f);
    s.velocity_to_cutoff = field(velocity_to_cutoff, d.velocity_to_cutoff, 0.0f, 1.0f);
    s.gain = field(gain, d.gain, 0.0f, 4.0f);
    // Inside this member the plain name would find the member function, so the helper needs the
    // namespace in front.
    s.osc1 = synth::sanitized(osc1);
    s.osc2 = synth::sanitized(osc2);
    return s;
}

void SubtractiveVoice::prepare(float sample_rate, std::uint32_t seed, const SubtractiveSettings& settings) noexcept {
    rate_ = model_sample_rate(sample_rate);
    // The noise generator's shifts and exclusive-ors would stay at 0 for good, so a zero seed
    // becomes 1.
    seed_ = seed == 0 ? 1 : seed;
    filter_ = TptSvf32::create(rate_);
    osc1_.rate = osc2_.rate = rate_;
    fade_.coefficient = VoiceFade::coefficient_for(rate_);
    reset();
    apply_settings(settings);
}

void SubtractiveVoice::apply_settings(const SubtractiveSettings& settings) noexcept {
    settings_ = settings;
    osc1_.set_shape(settings.osc1.wave);
    osc2_.set_shape(settings.osc2.wave);
    osc1_.pulse_width = sanitize_field(settings.osc1.pulse_width, 0.5f, 0.05f, 0.95f);
    osc2_.pulse_width = sanitize_field(settings.osc2.pulse_width, 0.5f, 0.05f, 0.95f);
    filter_envelope_.set_times(times(settings.filter_envelope), rate_);
    amp_.set_times(times(settings.amp_envelope), rate_);
    const float lfo = std::isfinite(settings.lfo_rate_hz) ? std::clamp(settings.lfo_rate_hz, 0.0f, 40.0f) : 1.0f;
    // Cycles per frame: 4.8 Hz at 48000 Hz adds 0.0001 each frame.
    lfo_increment_ = lfo / rate_;
}

// Clears what shapes a note but leaves the oscillator phases, LFO and noise where they are; reset
// is what rewinds those.
void SubtractiveVoice::end_sound() noexcept {
    amp_.stop();
    filter_envelope_.stop();
    filter_.state1 = filter_.state2 = 0.0f;
    fade_.clear();
}

void SubtractiveVoice::reset() noexcept {
    end_sound();
    for (OscillatorFrequency* o : {&osc1_, &osc2_}) {
        o->phase = 0.0f;
        o->triangle_state = -1.0f;
    }
    lfo_phase_ = 0.0f;
    noise_ = seed_;
    pitch_ = 60.0f;
    velocity_ = velocity_gain_ = 0.0f;
}

void SubtractiveVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    // A voice that is still sounding without a fade keeps its filter memory, so a retrigger
    // carries on from the present sound.
    if (fade_.fading || amp_.idle()) end_sound();
    const SubtractiveStart s = subtractive_start(key, cents, velocity);
    pitch_ = s.pitch;
    velocity_ = s.velocity;
    velocity_gain_ = s.velocity_gain;
    filter_envelope_.start();
    amp_.start();
}

void SubtractiveVoice::release() noexcept {
    if (amp_.idle() || amp_.releasing()) return;
    // The filter envelope may have gone idle before the amplitude envelope, so it is tested
    // separately.
    if (!filter_envelope_.idle()) filter_envelope_.release();
    amp_.release();
}

void SubtractiveVoice::render(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t done = 0; done < frames; done += voice_block) {
        if (amp_.idle()) {
            end_sound();
            return;
        }
        // A false result means the sound ended inside the block; the rest of the buffer keeps what
        // it held.
        if (!render_block(left + done, right + done, std::min(frames - done, voice_block))) return;
    }
}

// The per-sample law in passes over the block: the amplitude and fade first (they say where the
// sound ends), then the vibrato, the pitches and the cutoff with its filter tuning, the powers
// of two and tangents a block at a time, and last the oscillators, noise and filter recursion.
// Every value is the one the frame-by-frame law gives.
bool SubtractiveVoice::render_block(float* left, float* right, std::size_t frames) noexcept {
    const SubtractiveSettings& s = settings_;
    float amp[voice_block], fade[voice_block], hz1[voice_block], hz2[voice_block], increment1[voice_block],
        increment2[voice_block], cutoff[voice_block], a1[voice_block], a2[voice_block], a3[voice_block];

    const std::size_t idle_from = amp_.run(amp, frames);
    // The frame at which the envelope goes idle is still rendered: with 64 frames and an idle
    // index of 10, n is 11. As frames is at least 1, n is too, which the uses of n - 1 below rely
    // on.
    std::size_t n = idle_from < frames ? idle_from + 1 : frames;
    bool ended = idle_from < frames;
    // Noted before the loop, because the last pass must apply the stored gains even if the fade
    // completes here.
    const bool fading = fade_.fading;
    if (fading) {
        for (std::size_t i = 0; i < n; ++i) {
            // Sending 1 through the fade leaves its bare gain for this frame. A fade that ends
            // first shortens the block again.
            fade[i] = 1.0f;
            float unused = 0.0f;
            if (!fade_.apply(fade[i], unused)) {
                n = i + 1;
                ended = true;
                break;
            }
        }
    }

    // The vibrato's sines a block at a time, the pitches as octaves from A4, then as frequencies
    // and oscillator increments.
    float vibrato[voice_block];
    for (std::size_t i = 0; i < n; ++i) {
        // The phase runs from 0 to 1 cycle and is turned into radians here.
        vibrato[i] = 2.0f * std::numbers::pi_v<float> * lfo_phase_;
        lfo_phase_ += lfo_increment_;
        if (lfo_phase_ >= 1.0f) lfo_phase_ -= 1.0f;
    }
    dsp::sines_as_library(vibrato, vibrato, n);
    const std::size_t vectored =
        dsp::active_kernel_tier() == dsp::KernelTier::Portable ? 0 : octaves_avx2(s, pitch_, vibrato, hz1, hz2, n);
    // Finishes what the eight-wide loop left: of 20 frames it does 16, and the last 4 are done
    // here. With pitch 69, no detune and 50 cents of depth, a sine of 1 gives 0.5 / 12 of an
    // octave.
    for (std::size_t i = vectored; i < n; ++i) {
        const float depth = s.vibrato_cents * vibrato[i];
        hz1[i] = octaves_from_a4((s.osc1.detune_cents + depth) / 100.0f + (s.osc1.octave * 12.0f + pitch_));
        hz2[i] = octaves_from_a4((s.osc2.detune_cents + depth) / 100.0f + (s.osc2.octave * 12.0f + pitch_));
    }
    exp2s_as_library(hz1, hz1, n);
    exp2s_as_library(hz2, hz2, n);
    const float limit1 = osc1_.limit(), limit2 = osc2_.limit(), rate1 = osc1_.rate, rate2 = osc2_.rate;
    for (std::size_t i = 0; i < n; ++i) {
        hz1[i] = a4_times(hz1[i]);
        hz2[i] = a4_times(hz2[i]);
        // An increment is in cycles per frame, so 480 Hz at 48000 Hz is 0.01.
        increment1[i] = OscillatorFrequency::clamped_hz(hz1[i], limit1) / rate1;
        increment2[i] = OscillatorFrequency::clamped_hz(hz2[i], limit2) / rate2;
    }

    // The cutoff and the filter's tuning at each frame.
    const float velocity_octaves = 2.0f * s.velocity_to_cutoff * velocity_;
    // Tracking pivots on pitch 60: at full tracking, pitch 72 adds one octave.
    const float key_octaves = s.key_tracking * (pitch_ - 60.0f) / 12.0f;
    // Runs for n frames, not the full block, to stay in step with the sound. The array holds
    // envelope levels first, then octaves, then factors, and finally Hz.
    filter_envelope_.run(cutoff, n);
    for (std::size_t i = 0; i < n; ++i) cutoff[i] = s.filter_envelope_octaves * cutoff[i] + key_octaves + velocity_octaves;
    exp2s_as_library(cutoff, cutoff, n);
    // A 1000 Hz cutoff raised by 2 octaves becomes 4000 Hz before the limit applies.
    for (std::size_t i = 0; i < n; ++i) cutoff[i] = filter_.limited_cutoff(s.cutoff_hz * cutoff[i]);
    const float damping = TptSvf32::resonance_damping(s.resonance);
    const float rate = filter_.rate;
    // a1 is reused in turn for tangent arguments, tangents and coefficients; the tuning loop reads
    // each tangent before overwriting it.
    for (std::size_t i = 0; i < n; ++i) a1[i] = TptSvf32::tangent_argument(cutoff[i], rate);
    tans_as_library(a1, a1, n);
    for (std::size_t i = 0; i < n; ++i) {
        const TptSvf32::Tuning t = TptSvf32::tuning(a1[i], damping);
        a1[i] = t.a1;
        a2[i] = t.a2;
        a3[i] = t.a3;
    }
    // Leaves the filter object tuned to the last frame, since the recursion below uses the arrays
    // and not its own coefficients.
    filter_.take(cutoff[n - 1], damping, TptSvf32::tuning(filter_.tangent(cutoff[n - 1], rate), damping));

    float state1 = filter_.state1, state2 = filter_.state2;
    for (std::size_t i = 0; i < n; ++i) {
        osc1_.increment = increment1[i];
        osc2_.increment = increment2[i];
        // A triangle needs its full tuning at each frame, while for the other shapes setting the
        // increment is enough.
        if (osc1_.shape == OscillatorFrequency::Triangle) osc1_.set_hz_clamped(hz1[i]);
        if (osc2_.shape == OscillatorFrequency::Triangle) osc2_.set_hz_clamped(hz2[i]);
        const float o1 = BandlimitedWave::sample(osc1_) * s.osc1.level;
        const float o2 = BandlimitedWave::sample(osc2_) * s.osc2.level;

        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        // The top 24 bits scaled by 2^-23 run from 0 to just under 2, so the noise lies from -1 to
        // just under 1; 8388608 gives 0.
        const float noise = static_cast<float>(noise_ >> 8) * 0x1p-23f - 1.0f;
        const float x = s.noise_level * noise + (o2 + o1);

        const float d = x - state2;
        const float band = a1[i] * state1 + a2[i] * d;
        const float low = state2 + a2[i] * state1 + a3[i] * d;
        state1 = 2.0f * band - state1;
        state2 = 2.0f * low - state2;

        // The low-pass output alone is heard; band serves to update the filter state.
        float out = amp[i] * low * velocity_gain_;
        if (fading) out *= fade[i];
        left[i] += out;
        right[i] += out;
    }
    // The oscillators end the block as tuned to its last frame (the triangle leak included).
    osc1_.set_hz_clamped(hz1[n - 1]);
    osc2_.set_hz_clamped(hz2[n - 1]);
    filter_.state1 = state1;
    filter_.state2 = state2;
    // Must follow the state being written back, or the old filter memory would overwrite the
    // cleared one.
    if (ended) end_sound();
    return !ended;
}

SubtractiveModel::SubtractiveModel(float sample_rate, std::uint32_t polyphony, const SubtractiveSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) {
        // Setting the lowest bit guarantees a seed that is not zero, and v + 1 keeps the first
        // voice from multiplying by 0.
        const auto seed = static_cast<std::uint32_t>((v + 1) * 0x9E3779B9u) | 1u;
        voice_pool().voice(v).prepare(this->sample_rate(), seed, this->settings());
    }
}

}  // namespace velmora::synth
