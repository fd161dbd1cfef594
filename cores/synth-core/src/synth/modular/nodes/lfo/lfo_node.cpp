/*
 * Runs a low-frequency oscillator one sample per call under one of two phase laws fixed by make: a
 * binary32 phase with a per-sample increment, or a PrecisePhase that takes the frequency itself.
 * render reads the rate control afresh on each call, steps the oscillator, then scales the wave by
 * c[1] and adds c[2].
 */
#include "velmora/synth/modular/nodes/lfo_node.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

float rate_hz(std::span<const float> c) noexcept {
    if (c.empty()) fatal("index out of bounds: LFO controls");
    const float r = c[0];
    // clamp would let NaN through, so a non-finite rate becomes 1 Hz first.
    return std::isfinite(r) ? std::clamp(r, 0.0f, 40.0f) : 1.0f;
}

void set_rate(LfoState& s, float r) noexcept {
    if (s.wide()) {
        s.frequency = r;
    } else {
        s.increment = r / s.rate;
    }
}

}  // namespace

float Lfo::step(LfoState& s) noexcept {
    if (!s.wide()) {
        const float p = s.phase;
        // The triangle starts at its trough: phase 0 gives -1, 0.25 gives 0 and 0.5 gives 1.
        const float v = s.shape == LfoState::Triangle ? 1.0f - 4.0f * std::fabs(p - 0.5f) : std::sin(6.2831855f * p);
        float next = p + s.increment;
        // One subtraction is enough: a rate of at most 40 over at least 8000 samples keeps the
        // increment within 0.005.
        if (next >= 1.0f) next -= 1.0f;
        s.phase = next;
        return v;
    }
    double t;
    if (s.frequency != 0.0f) {
        t = s.precise.accumulate(static_cast<double>(s.frequency), 1.0).start_fraction;
    } else {
        // At zero frequency the phase is read without advancing, and kept below 1.
        t = std::clamp(s.precise.fraction(), 0.0, 0.9999999999999999);
    }
    const double v = s.tag == LfoState::wide_triangle ? 1.0 - 4.0 * std::fabs(t - 0.5) : std::sin(6.283185307179586 * t);
    return static_cast<float>(v);
}

LfoNode LfoNode::make(float sample_rate, std::uint8_t shape, bool wide, std::span<const float> c) noexcept {
    const float sr = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 8000.0f;
    const std::uint8_t wave = shape == LfoState::Triangle ? LfoState::Triangle : LfoState::Sine;
    LfoNode n;
    n.state.rate = sr;
    n.state.shape = wave;
    n.state.precise = PrecisePhase{0.0, 0.0, static_cast<double>(sr)};
    n.state.tag = wide ? wave : LfoState::narrow;
    set_rate(n.state, rate_hz(c));
    return n;
}

float LfoNode::render(std::span<const float> c) noexcept {
    set_rate(state, rate_hz(c));
    const float v = Lfo::step(state);
    if (c.size() < 3) fatal("index out of bounds: LFO controls");
    return v * c[1] + c[2];
}

void LfoNode::note_start(std::span<const float> c) noexcept {
    if (c.size() < controls) fatal("index out of bounds: LFO controls");
    // Below the threshold the phase runs on across notes.
    if (c[3] >= 0.5f) reset();
}

void LfoNode::reset() noexcept {
    state.phase = 0.0f;
    // The period times 0 and its exact error: both 0.
    state.precise.high = 0.0;
    state.precise.low = 0.0;
}

void LfoNode::copy_checkpoint(const LfoNode& live, LfoNode& checkpoint) noexcept {
    const LfoState& from = live.state;
    LfoState& to = checkpoint.state;
    // Only the fields of the shared law are copied, so the laws must agree.
    if (from.wide() != to.wide()) fatal("checkpoint LFO phase law");
    if (from.wide()) {
        to.precise = from.precise;
        to.frequency = from.frequency;
        to.tag = from.tag;
    } else {
        to.rate = from.rate;
        to.phase = from.phase;
        to.increment = from.increment;
        to.shape = from.shape;
    }
}

}  // namespace velmora::synth::modular
