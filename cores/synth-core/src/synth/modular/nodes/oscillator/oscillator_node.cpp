/*
 * Runs one oscillator at one of four precision tiers fixed at construction. Tier 0 uses the
 * single-precision wave state; tiers 1 to 3 use the PreciseOscillator, with a 32-bit frequency at
 * tier 1 and a 64-bit one above. The two render methods combine pitch, pulse width and level
 * controls with the inputs and push a new frequency into the precise oscillator only when its bits
 * change. note_start rewinds whichever state the tier uses, and only if the restart control asks
 * for it.
 */
#include "velmora/synth/modular/nodes/oscillator_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Callers index slots unchecked after this, so it must run before any access to the inputs or
// controls.
void require_slots(std::size_t inputs, std::size_t controls) noexcept {
    if (inputs < 4 || controls < oscillator_slot::count) fatal("index out of bounds: oscillator node slots");
}

// Wraps the start phase into [0, 1) and sets the triangle state to match, so that both start from
// the same point of the cycle.
void reset_single(OscillatorFrequency& w, float start) noexcept {
    // fmod keeps the sign of its argument, so -0.25 stays -0.25 and the next line lifts it to
    // 0.75. A non-finite start becomes 0.
    float f = std::fmod(std::isfinite(start) ? start : 0.0f, 1.0f);
    if (f < 0.0f) f += 1.0f;
    // Adding 1 to a tiny negative value such as -1e-9 rounds to exactly 1.0 in single precision,
    // which would be outside the range, so it goes back to 0.
    if (f >= 1.0f) f = 0.0f;
    w.phase = f;
    // Triangle value at phase f: -1 at 0, 0 at 0.25, 1 at 0.5 and back to 0 at 0.75.
    w.triangle_state = 1.0f - 4.0f * std::abs(f - 0.5f);
}

// Only tier 3 reads the 64-bit start control, and only when that span is long enough to hold the
// slot; otherwise the 32-bit control is widened.
double start_of(std::uint8_t tier, std::span<const float> c, std::span<const double> c64) noexcept {
    if (tier == 3 && c64.size() > oscillator_slot::start_phase) return c64[oscillator_slot::start_phase];
    return static_cast<double>(c[oscillator_slot::start_phase]);
}

// True when `hz` differs bit for bit from the last value seen.
template <class T>
bool changed(std::uint64_t& bits, T hz) noexcept {
    // A 32-bit value is zero-extended so one field serves both widths. A node does not mix them:
    // tier 1 compares floats, tiers 2 and 3 compare doubles. Comparing bits means a repeated
    // identical NaN counts as unchanged, while 0.0 and -0.0 count as different.
    std::uint64_t now = 0;
    if constexpr (sizeof(T) == 4) {
        now = std::bit_cast<std::uint32_t>(hz);
    } else {
        now = std::bit_cast<std::uint64_t>(hz);
    }
    if (now == bits) return false;
    bits = now;
    return true;
}

}  // namespace

OscillatorNode OscillatorNode::make(float rate, std::uint8_t waveform, double start_phase, std::uint8_t tier) noexcept {
    OscillatorNode n;
    // Tiers above 3 are treated as 3.
    n.tier = std::min<std::uint8_t>(tier, 3);
    if (n.tier == 0) {
        OscillatorFrequency& w = n.wave;
        // A non-finite or low rate becomes 8000.
        w.rate = std::isfinite(rate) ? std::max(rate, 8000.0f) : 8000.0f;
        // Since the rate is at least 8000, 0.45 of it is at least 3600, so the oscillator starts
        // at 440.
        w.set_hz_clamped(std::min(0.45f * w.rate, 440.0f));
        w.pulse_width = 0.5f;
        w.shape = waveform;
        reset_single(w, static_cast<float>(start_phase));
    } else {
        // Tiers 1 and 2 read the start phase as a 32-bit control.
        const double start = n.tier == 3 ? start_phase : static_cast<double>(static_cast<float>(start_phase));
        n.precise = PreciseOscillator::make(static_cast<double>(rate), waveform, start);
    }
    return n;
}

// Single-precision output for any tier. Tier 0 hands everything to render_point; the others
// refresh the frequency and pulse width before drawing a sample, so that changes apply to the
// sample being rendered.
float OscillatorNode::render(std::span<const float> in, std::span<const float> c) noexcept {
    require_slots(in.size(), c.size());
    if (tier == 0) return render_point(in.data(), c.data());
    const float pw = pulse_width_of(c[oscillator_slot::pulse_width], in[3]);
    if (tier == 1) {
        const float hz = tuning::pitch_ratio(cache, in, c);
        // Tier 1 sets a 32-bit frequency, whereas the branch below computes and sets a 64-bit one.
        // hz_bits remembers the last value in either case.
        if (changed(hz_bits, hz)) precise.set_hz(hz);
    } else {
        const double hz = cache64.frequency(in, c);
        if (changed(hz_bits, hz)) precise.set_hz_f64(hz);
    }
    precise.pulse_width = pw;
    return static_cast<float>(precise.render()) * c[oscillator_slot::level];
}

// Double-precision output for tiers 2 and 3 only. Passing an empty c64 means the 32-bit controls
// are used instead; a non-empty one must hold the complete set of slots, because only that span is
// then checked and read.
double OscillatorNode::render_f64(std::span<const double> in, std::span<const float> c,
                                  std::span<const double> c64) noexcept {
    if (tier < 2) fatal("internal error: entered unreachable code: a binary32 oscillator tier in a binary64 call");
    require_slots(in.size(), c64.empty() ? c.size() : c64.size());
    const bool wide = !c64.empty();
    const double pw_control = wide ? c64[oscillator_slot::pulse_width] : c[oscillator_slot::pulse_width];
    double pw = pw_control + in[3];
    // Control 0.9 plus input 0.2 is limited to 0.95. The finite test comes first because clamp
    // would pass NaN on.
    pw = std::isfinite(pw) ? std::clamp(pw, 0.05, 0.95) : 0.5;
    const double hz = wide ? cache64.frequency(in, c64) : cache64.frequency(in, c);
    if (changed(hz_bits, hz)) precise.set_hz_f64(hz);
    precise.pulse_width = pw;
    double sample = precise.render();
    // Tier 2 rounds the sample to single precision before applying the level; the product itself
    // stays in double. Tier 3 skips the rounding.
    if (tier == 2) sample = static_cast<double>(static_cast<float>(sample));
    const double level = wide ? c64[oscillator_slot::level] : c[oscillator_slot::level];
    return sample * level;
}

// The 32-bit controls must be complete even when 64-bit ones are given, since tiers 0 to 2 take
// their start phase from them.
void OscillatorNode::note_start(std::span<const float> c, std::span<const double> c64) noexcept {
    if (c.size() < oscillator_slot::count) fatal("index out of bounds: oscillator node slots");
    const float restart = c64.size() > oscillator_slot::restart ? static_cast<float>(c64[oscillator_slot::restart])
                                                                : c[oscillator_slot::restart];
    // Written as a negated comparison so that a NaN restart control means no restart.
    if (!(restart >= 0.5f)) return;
    if (tier == 0) {
        reset_single(wave, c[oscillator_slot::start_phase]);
    } else if (tier == 3) {
        precise.reset_f64(start_of(tier, c, c64));
    } else {
        precise.reset_f32(c[oscillator_slot::start_phase]);
    }
}

// Gives the phase as a fraction of a cycle from whichever state the tier advances.
double OscillatorNode::phase() const noexcept {
    return tier == 0 ? static_cast<double>(wave.phase) : precise.phase.fraction();
}

}  // namespace velmora::synth::modular
