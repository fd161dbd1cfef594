#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/modular/nodes/unison_node.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

float sane(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

float finite_or(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

}  // namespace

void UnisonShared::sanitize() noexcept {
    detune = sane(detune, 0.0f, 2400.0f, 15.0f);
    spread = sane(spread, 0.0f, 1.0f, 0.6f);
    exponent = sane(exponent, 0.0f, 1.0f, 1.0f);
    level = sane(level, 0.0f, 4.0f, 1.0f);
    pulse_width = sane(pulse_width, 0.05f, 0.95f, 0.5f);
    start_phase = sane(start_phase, 0.0f, 1.0f, 0.0f);
    span = sane(span, 0.0f, 1.0f, 0.0f);
}

void UnisonOscillator::sanitize() noexcept {
    ratio = sane(ratio, 0.0f, 64.0f, 1.0f);
    fine = sane(fine, -2400.0f, 2400.0f, 0.0f);
    level = sane(level, -4.0f, 4.0f, 1.0f);
    pan = sane(pan, -1.0f, 1.0f, 0.0f);
    phase_offset = sane(phase_offset, -1.0f, 1.0f, 0.0f);
    pulse_offset = sane(pulse_offset, -0.45f, 0.45f, 0.0f);
}

double UnisonVoice::retune(const UnisonOscillator& osc, double base, double detune, double spread, double offset_hz,
                           float pulse_width, float limit, double level) noexcept {
    const double f = std::isfinite(osc.ratio) ? static_cast<double>(osc.ratio) * base : base;
    const double cents = static_cast<double>(osc.fine) + detune * position;
    if (const std::uint64_t key = std::bit_cast<std::uint64_t>(cents); key != cents_key) {
        cents_key = key;
        detune_ratio = std::exp2(cents / 1200.0);
    }
    const double pan = std::clamp(static_cast<double>(osc.pan) + position * spread, -1.0, 1.0);
    if (const std::uint64_t key = std::bit_cast<std::uint64_t>(pan); key != pan_key) {
        pan_key = key;
        left = std::sqrt(1.0 - pan);
        right = std::sqrt(1.0 + pan);
    }
    double hz = std::min(static_cast<double>(limit), std::max(0.0, f * detune_ratio + offset_hz));
    if (std::isnan(hz)) hz = 440.0;
    const float hz32 = static_cast<float>(hz);
    if (const std::uint32_t key = std::bit_cast<std::uint32_t>(hz32); key != hz_key) {
        hz_key = key;
        wave.set_hz_clamped(hz32);
    }
    wave.pulse_width = std::clamp(osc.pulse_offset + pulse_width, 0.05f, 0.95f);
    return static_cast<double>(osc.level) * static_cast<double>(BandlimitedWave::sample(wave)) * level;
}

float UnisonVoice::nan_key() noexcept { return std::bit_cast<float>(0xFFFFFFFFu); }

bool UnisonVoice::refresh(const UnisonOscillator& read) noexcept {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const bool same = ((bits(read.ratio) ^ bits(raw.ratio)) | (bits(read.fine) ^ bits(raw.fine)) |
                       (bits(read.level) ^ bits(raw.level)) | (bits(read.pan) ^ bits(raw.pan)) |
                       (bits(read.phase_offset) ^ bits(raw.phase_offset)) |
                       (bits(read.pulse_offset) ^ bits(raw.pulse_offset))) == 0;
    if (!same) {
        raw = read;
        controls = read;
        controls.sanitize();
    }
    return same;
}

double UnisonVoice::held_sample(double level) noexcept {
    return static_cast<double>(controls.level) * static_cast<double>(BandlimitedWave::sample(wave)) * level;
}

void UnisonVoice::copy_checkpoint(UnisonVoice& checkpoint, const UnisonVoice& live) noexcept { checkpoint = live; }

UnisonVoices UnisonVoices::make(float rate, std::uint8_t waveform, std::uint8_t count) noexcept {
    if (count > most) fatal("index out of bounds: unison voices");
    UnisonVoices s;
    s.rate = std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1536000.0f) : 48000.0f;
    s.limit = 0.45f * s.rate;
    s.count = std::max<std::uint8_t>(count, 1);
    for (std::size_t k = 0; k < s.count; ++k) {
        UnisonVoice& v = s.voices[k];
        v.position = s.count == 1 ? 0.0 : 2.0 * static_cast<double>(k) / static_cast<double>(s.count - 1) - 1.0;
        v.wave.rate = s.rate;
        v.wave.set_shape(waveform);
        v.wave.set_hz_clamped(std::min(s.limit, 440.0f));
        v.wave.pulse_width = 0.5f;
        v.wave.triangle_state = -1.0f;
    }
    return s;
}

UnisonShared UnisonAdapter::read_shared_controls(std::span<const float> c) noexcept {
    if (c.size() < shared_controls) fatal("index out of bounds: unison shared controls");
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

UnisonOscillator UnisonAdapter::read_oscillator_controls(std::span<const float> c, std::size_t k) noexcept {
    const std::size_t at = shared_controls + oscillator_controls * k;
    if (k >= UnisonVoices::most || c.size() < at + oscillator_controls) return {};
    return {c[at], c[at + 1], c[at + 2], c[at + 3], c[at + 4], c[at + 5]};
}

UnisonState UnisonAdapter::make(std::uint8_t count, float rate, std::uint8_t waveform, std::span<const float> c) noexcept {
    UnisonState s;
    s.set = UnisonVoices::make(rate, waveform, count);
    start_phases(s, c);
    return s;
}

void UnisonAdapter::start_phases(UnisonState& s, std::span<const float> c) noexcept {
    UnisonShared shared = read_shared_controls(c);
    shared.sanitize();
    for (std::size_t k = 0; k < s.set.count; ++k) {
        UnisonOscillator osc = read_oscillator_controls(c, k);
        osc.sanitize();
        UnisonVoice& v = s.set.voices[k];
        const double at = v.position * static_cast<double>(shared.span) * 0.5 +
                          (static_cast<double>(osc.phase_offset) + static_cast<double>(shared.start_phase));
        const float narrowed = static_cast<float>(at);
        float p = std::isfinite(narrowed) ? std::fmod(narrowed, 1.0f) : 0.0f;
        if (p < 0.0f) p += 1.0f;
        if (p >= 1.0f) p = 0.0f;
        v.wave.phase = p;
        v.wave.triangle_state = 1.0f - 4.0f * std::fabs(p - 0.5f);
    }
}

void UnisonAdapter::note_start(UnisonState& s, std::span<const float> c) noexcept {
    if (read_shared_controls(c).restart >= 0.5f) start_phases(s, c);
}

void UnisonAdapter::render(UnisonState& s, std::span<const float> in, std::span<const float> c,
                           std::span<float> out) noexcept {
    if (in.size() < inputs) fatal("index out of bounds: unison inputs");
    UnisonVoices& set = s.set;
    if (out.size() != static_cast<std::size_t>(set.count) + 2) fatal("length mismatch: unison outputs");
    if (set.limit < 0.0f) fatal("min > max, or either was NaN");
    UnisonShared shared = read_shared_controls(c);
    double base = tuning::pitch_ratio_at(s.cache, in[0], in[1], 0.0f, c[0], c[1], c[2]);
    shared.detune += in[4];
    shared.spread += in[5];
    shared.sanitize();
    if (!std::isfinite(base)) base = 440.0;
    const double offset_hz = finite_or(in[2], 0.0f);
    const float pulse_width = shared.pulse_width + finite_or(in[3], 0.0f);
    if (const std::uint32_t key = std::bit_cast<std::uint32_t>(shared.exponent); key != set.exponent_key) {
        set.exponent_key = key;
        set.gain = std::pow(static_cast<double>(set.count), -static_cast<double>(shared.exponent));
    }
    const double level = static_cast<double>(shared.level) * set.gain;
    // With the frame's pitch, spread and pulse width held, a voice whose controls are held too
    // keeps every cache and only renders.
    const std::array<double, 5> frame{base, static_cast<double>(shared.detune), static_cast<double>(shared.spread),
                                      offset_hz, static_cast<double>(pulse_width)};
    const bool frame_held = frame == set.frame;
    set.frame = frame;
    double left = 0.0, right = 0.0;
    for (std::size_t k = 0; k < set.count; ++k) {
        UnisonVoice& voice = set.voices[k];
        const bool held = voice.refresh(read_oscillator_controls(c, k)) && frame_held;
        const double y = held ? voice.held_sample(level)
                              : voice.retune(voice.controls, base, shared.detune, shared.spread, offset_hz,
                                             pulse_width, set.limit, level);
        left += y * voice.left;
        right += y * voice.right;
        out[2 + k] = static_cast<float>(y);
    }
    out[0] = static_cast<float>(left);
    out[1] = static_cast<float>(right);
}

void UnisonAdapter::copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept {
    if (checkpoint.set.count != live.set.count) fatal("checkpoint construction shape");
    for (std::size_t k = 0; k < live.set.count; ++k) UnisonVoice::copy_checkpoint(checkpoint.set.voices[k], live.set.voices[k]);
    checkpoint.set.exponent_key = live.set.exponent_key;
    checkpoint.set.gain = live.set.gain;
    checkpoint.set.frame = live.set.frame;
    checkpoint.cache = live.cache;
}

}  // namespace velmora::synth::modular
