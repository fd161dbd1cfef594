/*
 * Renders a stack of detuned oscillators one frame at a time, returning each oscillator's output
 * and a stereo sum. TuningHelper::make lays out the spread and rates; UnisonVoice::retune then
 * sanitises the controls, refreshes what changed and samples each rendered oscillator. Derived
 * values are cached under the bit patterns of their inputs, first for the whole frame and then per
 * oscillator, so held controls skip the roots, powers and exponentials.
 */
#include "velmora/synth/unison/unison_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {
namespace {

float sane(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

float finite_or(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

UnisonOscillatorControls oscillator_controls(std::span<const float> c, std::size_t k) noexcept {
    const std::size_t at = unison_oscillator_control_count * k;
    // An oscillator without a complete record gets default controls; a partial record is not read.
    if (c.size() < at + unison_oscillator_control_count) return {};
    return {c[at], c[at + 1], c[at + 2], c[at + 3], c[at + 4], c[at + 5]};
}

// One frame's sanitised inputs and shared controls.
struct FrameValues {
    double base, offset, detune, stereo, highest;
    float width, width_offset;
};

// The frame's pitch, pan and pulse width of one oscillator, through its bit-keyed caches.
void retune_oscillator(UnisonOscillatorRecord& r, const UnisonOscillatorControls& o, const FrameValues& f) noexcept {
    const double fine = sane(o.fine_cents, -2400.0f, 2400.0f, 0.0f);
    const double pan_offset = sane(o.pan, -1.0f, 1.0f, 0.0f);
    // A negative level is allowed and inverts the oscillator's polarity.
    r.signed_level = sane(o.level, -4.0f, 4.0f, 1.0f);

    // Spread runs from -1 to 1, so a detune of 15 over three oscillators gives -15, 0 and 15 cents
    // on top of each fine tuning.
    const double cents = fine + f.detune * r.spread;
    if (const std::uint64_t key = std::bit_cast<std::uint64_t>(cents); key != r.cents_key) {
        r.cents_key = key;
        r.ratio = std::exp2(cents / 1200.0);
    }
    const double pan = std::clamp(pan_offset + f.stereo * r.spread, -1.0, 1.0);
    if (const std::uint64_t key = std::bit_cast<std::uint64_t>(pan); key != r.pan_key) {
        r.pan_key = key;
        // The squares of the two gains add up to 2 at any pan: the centre gives 1 and 1, full
        // right gives 0 and about 1.414.
        r.left = std::sqrt(1.0 - pan);
        r.right = std::sqrt(1.0 + pan);
    }
    const double scaled = std::isfinite(o.ratio) ? f.base * static_cast<double>(std::clamp(o.ratio, 0.0f, 64.0f)) : f.base;
    // The offset is in hertz and added after the ratios, so detune does not scale it: base 440,
    // ratio 2, no cents and offset 5 give 885 Hz.
    float hz = static_cast<float>(std::clamp(scaled * r.ratio + f.offset, 0.0, f.highest));
    if (!std::isfinite(hz)) hz = 440.0f;
    // The increment and the leak follow the frequency alone.
    if (const std::uint32_t key = std::bit_cast<std::uint32_t>(hz); key != r.hz_key) {
        r.hz_key = key;
        r.oscillator.set_hz_clamped(hz);
    }
    // The three parts are clamped again as a sum, since 0.5 + 0.3 + 0.3 would pass the upper limit
    // and becomes 0.95.
    const float w = sane(o.pulse_offset, -0.45f, 0.45f, 0.0f) + f.width + f.width_offset;
    r.oscillator.pulse_width = std::isfinite(w) ? std::clamp(w, 0.05f, 0.95f) : 0.5f;
}

}  // namespace

UnisonVoice TuningHelper::make(float sample_rate, std::uint8_t shape, std::size_t count) {
    const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
    UnisonVoice voice;
    voice.highest_frequency = 0.45 * static_cast<double>(rate);
    voice.oscillators.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        UnisonOscillatorRecord& r = voice.oscillators[i];
        // Spaces the oscillators evenly from -1 to 1; four get -1, -1/3, 1/3 and 1. A single
        // oscillator sits at 0, which also avoids dividing by zero.
        r.spread = count == 1 ? 0.0 : 2.0 * static_cast<double>(i) / static_cast<double>(count - 1) - 1.0;
        r.oscillator.rate = rate;
        r.oscillator.shape = shape;
        r.oscillator.set_hz_clamped(std::min(0.45f * rate, 440.0f));
    }
    return voice;
}

UnisonFrame UnisonVoice::retune(float base_hz, float offset_hz, float pulse_offset, const UnisonControls& raw,
                                std::span<const float> per_oscillator) noexcept {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const std::array<std::uint32_t, 8> key{bits(base_hz),          bits(offset_hz),  bits(pulse_offset),
                                           bits(raw.detune_cents), bits(raw.stereo_spread), bits(raw.exponent),
                                           bits(raw.level),        bits(raw.pulse_width)};
    // True when no shared control changed a bit since the last call. Comparing bits rather than
    // floats lets a steady NaN count as held.
    const bool frame_held = key == frame_key;
    frame_key = key;

    const FrameValues values{finite_or(base_hz, 440.0f),
                             finite_or(offset_hz, 0.0f),
                             sane(raw.detune_cents, 0.0f, 2400.0f, 15.0f),
                             sane(raw.stereo_spread, 0.0f, 1.0f, 0.6f),
                             highest_frequency,
                             sane(raw.pulse_width, 0.05f, 0.95f, 0.5f),
                             finite_or(pulse_offset, 0.0f)};
    if (!frame_held) {
        // This value is the upper bound of a std::clamp from 0.0 in retune_oscillator, so a
        // negative or NaN limit must stop here.
        if (!(highest_frequency >= 0.0)) fatal("min > max, or either was NaN");
        const float exponent = sane(raw.exponent, 0.0f, 1.0f, 1.0f);
        if (const std::uint32_t e = bits(exponent); e != exponent_key) {
            exponent_key = e;
            // The gain is the count raised to minus the exponent: four oscillators give 0.25 at
            // exponent 1, 0.5 at 0.5 and 1 at 0. The count is not in the key, so resizing the
            // oscillators would leave this gain stale.
            normalisation_gain = std::pow(static_cast<double>(oscillators.size()), -static_cast<double>(exponent));
        }
        amplitude = static_cast<double>(sane(raw.level, 0.0f, 4.0f, 1.0f)) * normalisation_gain;
    }

    UnisonFrame frame;
    double left = 0.0, right = 0.0;
    // Limits the loop to the rendered maximum; oscillators beyond it are neither retuned nor
    // sampled.
    const std::size_t rendered = std::min(oscillators.size(), unison_rendered_oscillators);
    for (std::size_t i = 0; i < rendered; ++i) {
        UnisonOscillatorRecord& r = oscillators[i];
        const UnisonOscillatorControls o = oscillator_controls(per_oscillator, i);
        const std::array<std::uint32_t, 5> own{bits(o.ratio), bits(o.fine_cents), bits(o.level), bits(o.pan),
                                               bits(o.pulse_offset)};
        // Every cache below would hit: only the sample is new.
        if (!frame_held || own != r.controls_key) {
            r.controls_key = own;
            retune_oscillator(r, o, values);
        }
        const double v = static_cast<double>(BandlimitedWave::sample(r.oscillator)) * r.signed_level * amplitude;
        // The separate output includes level and amplitude but not pan.
        frame.outputs[i] = static_cast<float>(v);
        left += v * r.left;
        right += v * r.right;
    }
    frame.left = static_cast<float>(left);
    frame.right = static_cast<float>(right);
    return frame;
}

void UnisonVoice::copy_checkpoint(UnisonVoice& twin, const UnisonVoice& live) noexcept {
    if (twin.oscillators.size() != live.oscillators.size()) fatal("assertion `left == right` failed: unison checkpoint oscillator count");
    // With equal sizes the records are overwritten in place and the vector is not resized. Cached
    // values and their keys must travel together, as a key matching the wrong value would suppress
    // its recalculation.
    std::copy(live.oscillators.begin(), live.oscillators.end(), twin.oscillators.begin());
    twin.highest_frequency = live.highest_frequency;
    twin.normalisation_gain = live.normalisation_gain;
    twin.exponent_key = live.exponent_key;
    twin.frame_key = live.frame_key;
    twin.amplitude = live.amplitude;
}

}  // namespace velmora::synth
