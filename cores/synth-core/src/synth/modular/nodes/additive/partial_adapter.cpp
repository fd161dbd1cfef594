#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "../sources/unit_phase.hpp"

namespace velmora::synth::modular {

namespace ps = partial_slot;

namespace {

float sane(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

std::span<const float> partial_of(std::span<const float> controls, std::size_t k) noexcept {
    return controls.subspan(ps::shared + ps::per_partial * k, ps::per_partial);
}

// The partials that both the bank and the controls hold.
std::size_t partials_in(const PartialBank& bank, std::span<const float> c) noexcept {
    if (c.size() < ps::shared) fatal("index out of bounds: partial bank controls");
    return std::min<std::size_t>(bank.count, (c.size() - ps::shared) / ps::per_partial);
}

}  // namespace

PartialEnvelopeSettings PartialEnvelopeSettings::sanitize(const PartialEnvelopeSettings& s) noexcept {
    return {sane(s.delay, 0.0f, 20000.0f, 0.0f),       sane(s.attack, 0.0f, 20000.0f, 5.0f),
            sane(s.hold, 0.0f, 20000.0f, 0.0f),        sane(s.decay, 0.0f, 20000.0f, 150.0f),
            sane(s.sustain, 0.0f, 1.0f, 0.7f),         sane(s.release, 0.0f, 30000.0f, 250.0f),
            sane(s.attack_curve, -8.0f, 8.0f, 0.0f),   sane(s.decay_curve, -8.0f, 8.0f, 0.0f),
            sane(s.release_curve, -8.0f, 8.0f, 0.0f)};
}

PartialEnvelopeSettings PartialEnvelopeSettings::read(std::span<const float> p) noexcept {
    return {p[ps::delay],   p[ps::attack],       p[ps::hold],        p[ps::decay],        p[ps::sustain],
            p[ps::release], p[ps::attack_curve], p[ps::decay_curve], p[ps::release_curve]};
}

void PartialEnvelope::set_rate(float sample_rate) noexcept {
    rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
}

void PartialEnvelope::clear() noexcept {
    stage = Idle;
    elapsed = length = 0;
    start = target = x = compensation = o = r = 0.0;
}

void PartialEnvelope::plan() noexcept {
    float ms = 0.0f, curve = 0.0f;
    target = level;
    switch (stage) {
        case Delay: ms = settings.delay; break;
        case Attack: ms = settings.attack, curve = settings.attack_curve, target = 1.0; break;
        case Hold: ms = settings.hold; break;
        case Decay: ms = settings.decay, curve = settings.decay_curve, target = settings.sustain; break;
        case Release: ms = settings.release, curve = settings.release_curve, target = 0.0; break;
        default: return;
    }
    const double n = std::ceil(std::max(0.0, static_cast<double>(ms) * static_cast<double>(rate) / 1000.0));
    length = static_cast<std::uint32_t>(std::min(n, 4294967295.0));
    const double steps = length > elapsed ? static_cast<double>(length - elapsed) : 1.0;
    const double c = curve;
    if (c != 0.0) {
        o = std::expm1(c / steps);
        r = o / std::expm1(c);
    } else {
        o = 0.0;
        r = 1.0 / steps;
    }
    x = compensation = 0.0;
    start = level;
}

void PartialEnvelope::enter(std::uint8_t next) noexcept {
    stage = next;
    elapsed = 0;
    plan();
}

void PartialEnvelope::update(const PartialEnvelopeSettings& raw) noexcept {
    const PartialEnvelopeSettings s = PartialEnvelopeSettings::sanitize(raw);
    if (s == settings) return;
    const PartialEnvelopeSettings old = settings;
    settings = s;
    bool replan = false;
    switch (stage) {
        case Delay: replan = s.delay != old.delay; break;
        case Attack: replan = s.attack != old.attack || s.attack_curve != old.attack_curve; break;
        case Hold: replan = s.hold != old.hold; break;
        case Decay: replan = s.decay != old.decay || s.sustain != old.sustain || s.decay_curve != old.decay_curve; break;
        case Release: replan = s.release != old.release || s.release_curve != old.release_curve; break;
        default: break;
    }
    if (replan) plan();
}

void PartialEnvelope::gate_on(bool reset_level) noexcept {
    if (reset_level) level = 0.0;
    enter(Delay);
}

void PartialEnvelope::gate_off() noexcept {
    if (stage < Delay || stage > Sustain) return;
    if (level != 0.0) {
        enter(Release);
    } else {
        clear();
    }
}

void PartialEnvelope::advance() noexcept {
    while (stage != Idle && stage != Sustain && elapsed >= length) {
        switch (stage) {
            case Delay: enter(Attack); break;
            case Attack: level = 1.0, enter(Hold); break;
            case Hold: enter(Decay); break;
            case Decay: level = settings.sustain, stage = Sustain; break;
            default: level = 0.0, clear(); break;  // release ends
        }
    }
    if (stage == Idle || stage == Sustain) return;
    ++elapsed;
    if (stage == Attack || stage == Decay || stage == Release) {
        const double y = (o * x + r) - compensation;
        const double t = x + y;
        compensation = (t - x) - y;
        x = t;
        level = std::clamp(x, 0.0, 1.0) * (target - start) + start;
    }
}

double PartialAdapter::nyquist_fade(double u) noexcept {
    const double a = std::fabs(u);
    if (a <= 0.4) return 1.0;
    if (!(a < 0.45)) return 0.0;
    const double y = (0.45 - a) / 0.05;
    return y * y * (3.0 - 2.0 * y);
}

PartialBank PartialAdapter::make(std::uint8_t count, std::span<const float> partial_controls, float rate) noexcept {
    if (count > PartialBank::most || count > partial_controls.size() / ps::per_partial)
        fatal("compiled partial controls match storage layout");
    PartialBank bank;
    bank.count = count;
    for (std::size_t k = 0; k < count; ++k) {
        PartialEnvelope& e = bank.partials[k].envelope;
        e.set_rate(rate);
        e.settings = PartialEnvelopeSettings::sanitize(
            PartialEnvelopeSettings::read(partial_controls.subspan(ps::per_partial * k, ps::per_partial)));
    }
    return bank;
}

float PartialAdapter::render(PartialBank& bank, std::span<const float> in, std::span<const float> c, float rate,
                             bool changed) noexcept {
    const std::size_t n = partials_in(bank, c);
    const double f0 = tuning::pitch_ratio(bank.cache, in, c);
    if (in.size() < 5) fatal("index out of bounds: partial bank inputs");
    const double pm = static_cast<double>(c[ps::index]) * static_cast<double>(in[3]);
    const bool gate = in[4] >= 0.5f;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> p = partial_of(c, k);
        PartialRecord& rec = bank.partials[k];
        const double ratio = p[ps::ratio];
        const double u = f0 * ratio / static_cast<double>(rate);
        const double phi = rec.phase;
        rec.phase = wrap_unit(phi + u);
        PartialEnvelope& e = rec.envelope;
        if (changed) e.update(PartialEnvelopeSettings::read(p));
        if (gate && rec.gate == 0) e.gate_on(p[ps::reset] >= 0.5f);
        if (!gate && rec.gate != 0) e.gate_off();
        rec.gate = gate ? 1 : 0;
        e.advance();
        const double amount = p[ps::amount];
        const double w = amount != 0.0 ? e.level * amount + (1.0 - amount) : 1.0;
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
        bank.partials[k].phase = start_unit(static_cast<double>(c[ps::start_phase]) * partial_of(c, k)[ps::ratio]);
    }
}

void PartialAdapter::note_start(PartialBank& bank, std::span<const float> c, bool gate_routed) noexcept {
    const std::size_t n = partials_in(bank, c);
    if (c[ps::restart] >= 0.5f) reset_phases(bank, c);
    if (gate_routed) return;
    for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> p = partial_of(c, k);
        PartialRecord& rec = bank.partials[k];
        rec.envelope.settings = PartialEnvelopeSettings::sanitize(PartialEnvelopeSettings::read(p));
        rec.envelope.gate_on(p[ps::reset] >= 0.5f);
        rec.gate = 1;
    }
}

void PartialAdapter::copy_checkpoint(PartialBank& checkpoint, const PartialBank& live) noexcept {
    if (checkpoint.count != live.count) fatal("checkpoint construction shape");
    for (std::size_t k = 0; k < live.count; ++k) checkpoint.partials[k] = live.partials[k];
    checkpoint.cache = live.cache;
}

}  // namespace velmora::synth::modular
