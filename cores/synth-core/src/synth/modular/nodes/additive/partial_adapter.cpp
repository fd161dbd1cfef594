/*
 * Renders a bank of sine partials, each with its own phase and envelope, and sums them into one
 * sample. Controls are a shared block followed by one record per partial, and a partial sounds
 * only if both the bank and the span hold it. Rendering advances phase and envelope for each such
 * partial, then weights its sine by envelope, level and a fade near Nyquist. Envelopes start
 * either from the gate input during render or, when no gate is routed, from the note start.
 */
#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "../sources/unit_phase.hpp"

namespace velmora::synth::modular {

namespace ps = partial_slot;

namespace {

// The caller must keep k below partials_in, since subspan does no bounds check of its own.
std::span<const float> partial_of(std::span<const float> controls, std::size_t k) noexcept {
    return controls.subspan(ps::shared + ps::per_partial * k, ps::per_partial);
}

// The partials that both the bank and the controls hold.
std::size_t partials_in(const PartialBank& bank, std::span<const float> c) noexcept {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge partial
    // count. The division then drops an incomplete last record.
    if (c.size() < ps::shared) fatal("index out of bounds: partial bank controls");
    return std::min<std::size_t>(bank.count, (c.size() - ps::shared) / ps::per_partial);
}

}  // namespace

EnvelopeSettings PartialAdapter::envelope_settings(std::span<const float> p) noexcept {
    return {p[ps::delay],   p[ps::attack],       p[ps::hold],        p[ps::decay],        p[ps::sustain],
            p[ps::release], p[ps::attack_curve], p[ps::decay_curve], p[ps::release_curve]};
}

// The flag holds the gate of the previous call, so only a change starts or releases the envelope.
// New settings go in before the edge, and the edge before the step, so a note's first sample
// already uses both.
double PartialAdapter::envelope_gain(PartialCurveCache& curves, ContourLaw& e, std::uint8_t& gate_flag, bool gate,
                                     bool changed, std::span<const float> p) noexcept {
    if (changed) AdditivePartials::update(curves, e, envelope_settings(p));
    if (gate && gate_flag == 0) AdditivePartials::gate_on(curves, e, p[ps::reset] >= 0.5f);
    if (!gate && gate_flag != 0) AdditivePartials::gate_off(curves, e);
    gate_flag = gate ? 1 : 0;
    AdditivePartials::envelope_step(curves, e);
    const double amount = p[ps::amount];
    // Blends between a constant 1 and the envelope: level 0.5 at amount 0.5 gives 0.25 + 0.5 =
    // 0.75. Amount 0 bypasses the envelope completely.
    return amount != 0.0 ? e.level * amount + (1.0 - amount) : 1.0;
}

// Smoothstep from 1 to 0 as the frequency, in cycles per sample, goes from 0.4 to 0.45, so a
// rising partial vanishes before it aliases. At 0.425, y is 0.5 and the result is 0.5.
double PartialAdapter::nyquist_fade(double u) noexcept {
    const double a = std::fabs(u);
    if (a <= 0.4) return 1.0;
    // Written as a negated comparison so that NaN also gives silence.
    if (!(a < 0.45)) return 0.0;
    const double y = (0.45 - a) / 0.05;
    return y * y * (3.0 - 2.0 * y);
}

PartialBank PartialAdapter::make(std::uint8_t count, std::span<const float> partial_controls, float rate) noexcept {
    // The span here begins at the first partial record, without the shared block that render
    // expects in front.
    if (count > PartialBank::most || count > partial_controls.size() / ps::per_partial)
        fatal("compiled partial controls match storage layout");
    PartialBank bank;
    bank.count = count;
    for (std::size_t k = 0; k < count; ++k) {
        bank.partials[k].envelope =
            ContourLaw::make(rate, envelope_settings(partial_controls.subspan(ps::per_partial * k, ps::per_partial)));
    }
    return bank;
}

float PartialAdapter::render(PartialBank& bank, std::span<const float> in, std::span<const float> c, float rate,
                             bool changed) noexcept {
    const std::size_t n = partials_in(bank, c);
    const double f0 = tuning::pitch_ratio(bank.cache, in, c);
    if (in.size() < 5) fatal("index out of bounds: partial bank inputs");
    // In radians, and scaled by each partial's ratio below, so modulation shifts the partials
    // together in time and keeps the shape of the wave.
    const double pm = static_cast<double>(c[ps::index]) * static_cast<double>(in[3]);
    const bool gate = in[4] >= 0.5f;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> p = partial_of(c, k);
        PartialRecord& rec = bank.partials[k];
        const double ratio = p[ps::ratio];
        const double u = f0 * ratio / static_cast<double>(rate);
        const double phi = rec.phase;
        // The sine uses the phase from before this step. Phase and envelope move even for a
        // partial that is skipped as silent below, so it is still in step when its level returns.
        rec.phase = wrap_unit(phi + u);
        const double w = envelope_gain(bank.curves, rec.envelope, rec.gate, gate, changed, p);
        const double t = nyquist_fade(u);
        const double level = p[ps::signed_level];
        if (level != 0.0 && t != 0.0) {
            sum += w * std::sin(ratio * pm + (phi + static_cast<double>(p[ps::phase_offset])) * 6.283185307179586) *
                   level * t;
        }
    }
    return static_cast<float>(static_cast<double>(c[ps::level]) * sum);
}

void PartialAdapter::reset_phases(PartialBank& bank, std::span<const float> c) noexcept {
    const std::size_t n = partials_in(bank, c);
    for (std::size_t k = 0; k < n; ++k) {
        // Scaling by the ratio starts the whole waveform at one point: start phase 0.25 puts a
        // partial of ratio 3 at 0.75.
        bank.partials[k].phase = start_unit(static_cast<double>(c[ps::start_phase]) * partial_of(c, k)[ps::ratio]);
    }
}

void PartialAdapter::note_start(PartialBank& bank, std::span<const float> c, bool gate_routed) noexcept {
    const std::size_t n = partials_in(bank, c);
    if (c[ps::restart] >= 0.5f) reset_phases(bank, c);
    // With a routed gate, render finds the edge itself, and starting the envelopes here too would
    // trigger them twice.
    if (gate_routed) return;
    for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> p = partial_of(c, k);
        PartialRecord& rec = bank.partials[k];
        AdditivePartials::update(bank.curves, rec.envelope, envelope_settings(p));
        AdditivePartials::gate_on(bank.curves, rec.envelope, p[ps::reset] >= 0.5f);
        // Marks the gate as already seen, so a high gate in the next render is not taken for a new
        // edge.
        rec.gate = 1;
    }
}

void PartialAdapter::copy_checkpoint(PartialBank& checkpoint, const PartialBank& live) noexcept {
    // The count decides how many records are copied, so both banks must agree on it.
    if (checkpoint.count != live.count) fatal("checkpoint construction shape");
    for (std::size_t k = 0; k < live.count; ++k) checkpoint.partials[k] = live.partials[k];
    checkpoint.cache = live.cache;
    checkpoint.curves = live.curves;
}

void PartialBank::copy_checkpoint(PartialBank& checkpoint, const PartialBank& live) noexcept {
    PartialAdapter::copy_checkpoint(checkpoint, live);
}

}  // namespace velmora::synth::modular
