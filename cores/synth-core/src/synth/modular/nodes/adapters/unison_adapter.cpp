/*
 * Turns flat spans of control and input floats into calls on a stereo bank of detuned oscillators.
 * The control span holds one shared block followed by one fixed-size record per oscillator.
 * Construction builds the voice and sets its start phases from the controls, and a note start sets
 * them again only when the restart control asks for it. Each render works out a base pitch through
 * the cache kept in the state, lets the voice retune and produce a frame, and copies that frame to
 * the outputs.
 */
#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/nodes/unison_node.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// The finite test comes first because std::clamp lets NaN through. Infinity also takes the
// fallback and not the nearer bound, so a detune of +inf becomes 15, while 5000 becomes 2400.
float sane(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

}  // namespace

// Fields not listed here, such as restart, keep their raw value.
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

UnisonShared UnisonAdapter::read_shared_controls(std::span<const float> c) noexcept {
    if (c.size() < shared_controls) fatal("index out of bounds: unison shared controls");
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

UnisonOscillator UnisonAdapter::read_oscillator_controls(std::span<const float> c, std::size_t k) noexcept {
    const std::size_t at = shared_controls + oscillator_controls * k;
    // A record that is out of range or only partly present gives a default oscillator, where a
    // short shared block is fatal.
    if (k >= most || c.size() < at + oscillator_controls) return {};
    return {c[at], c[at + 1], c[at + 2], c[at + 3], c[at + 4], c[at + 5]};
}

UnisonState UnisonAdapter::make(std::uint8_t count, float rate, std::uint8_t waveform, std::span<const float> c) noexcept {
    if (count > most) fatal("index out of bounds: unison voices");
    UnisonState s;
    s.voice = TuningHelper::make(rate, waveform, count);
    // Runs whatever the restart control says, so a new voice has defined phases before its first
    // render.
    start_phases(s, c);
    return s;
}

void UnisonAdapter::start_phases(UnisonState& s, std::span<const float> c) noexcept {
    UnisonShared shared = read_shared_controls(c);
    shared.sanitize();
    for (std::size_t k = 0; k < s.voice.oscillators.size(); ++k) {
        UnisonOscillator osc = read_oscillator_controls(c, k);
        osc.sanitize();
        UnisonOscillatorRecord& r = s.voice.oscillators[k];
        // The oscillator's place in the spread fans the phases out around the common start: place
        // 1, span 0.5 and both phase controls at 0.25 give 0.25 + 0.5 = 0.75.
        const double at = r.spread * static_cast<double>(shared.span) * 0.5 +
                          (static_cast<double>(osc.phase_offset) + static_cast<double>(shared.start_phase));
        const float narrowed = static_cast<float>(at);
        float p = std::isfinite(narrowed) ? std::fmod(narrowed, 1.0f) : 0.0f;
        // fmod keeps the sign, so -0.25 becomes 0.75 here.
        if (p < 0.0f) p += 1.0f;
        // A tiny negative such as -1e-9 plus 1 rounds to exactly 1.0 in float, which would break
        // the range [0, 1).
        if (p >= 1.0f) p = 0.0f;
        r.oscillator.phase = p;
        // Puts the triangle where the phase says it is: -1 at phase 0, 0 at 0.25 and 1 at 0.5.
        r.oscillator.triangle_state = 1.0f - 4.0f * std::fabs(p - 0.5f);
    }
}

void UnisonAdapter::note_start(UnisonState& s, std::span<const float> c) noexcept {
    // A NaN restart control compares false and leaves the phases running.
    if (read_shared_controls(c).restart >= 0.5f) start_phases(s, c);
}

void UnisonAdapter::render(UnisonState& s, std::span<const float> in, std::span<const float> c,
                           std::span<float> out) noexcept {
    if (in.size() < inputs) fatal("index out of bounds: unison inputs");
    const std::size_t n = s.voice.oscillators.size();
    // The length must match exactly: left, right, then one output per oscillator.
    if (out.size() != n + 2) fatal("length mismatch: unison outputs");
    const UnisonShared shared = read_shared_controls(c);
    const double base = tuning::pitch_ratio_at(s.cache, in[0], in[1], 0.0f, c[0], c[1], c[2]);
    const UnisonControls controls{shared.detune + in[4], shared.spread + in[5], shared.exponent, shared.level,
                                  shared.pulse_width};
    const UnisonFrame frame = s.voice.retune(static_cast<float>(base), in[2], in[3], controls, c.subspan(shared_controls));
    out[0] = frame.left;
    out[1] = frame.right;
    std::copy_n(frame.outputs.begin(), n, out.begin() + 2);
}

void UnisonAdapter::copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept {
    if (checkpoint.voice.oscillators.size() != live.voice.oscillators.size()) fatal("checkpoint construction shape");
    UnisonVoice::copy_checkpoint(checkpoint.voice, live.voice);
    checkpoint.cache = live.cache;
}

void UnisonState::copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept {
    UnisonAdapter::copy_checkpoint(checkpoint, live);
}

}  // namespace velmora::synth::modular
