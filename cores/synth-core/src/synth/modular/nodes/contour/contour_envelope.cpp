#include "velmora/synth/modular/nodes/contour_envelope.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double longest_segment = 4294967295.0;
constexpr int most_transitions = 5;

EnvelopeSettings settings_of(std::span<const float> p) {
    if (p.size() < contour_slot::count) fatal("contour envelope parameters missing");
    return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
}

// The curve over `samples` (0 counts as 1) with curvature v; progress starts at 0.
void set_curve(ContourState& s, double v, std::uint64_t samples) {
    const double m = static_cast<double>(std::max<std::uint64_t>(samples, 1));
    if (v != 0.0) {
        s.growth = std::expm1(v / m);
        s.increment = s.growth / std::expm1(v);
    } else {
        s.growth = 0.0;
        s.increment = 1.0 / m;
    }
    s.progress = 0.0;
    s.compensation = 0.0;
}

void begin(ContourState& s, ContourStage stage, float ms, double end, double curvature) {
    s.stage = stage;
    s.counter = 0;
    s.length = ContourState::segment_length(ms, s.rate);
    s.start_level = s.level;
    s.end_level = end;
    set_curve(s, curvature, s.length);
}

void go_idle(ContourState& s) {
    const EnvelopeSettings settings = s.settings;
    const double rate = s.rate;
    const bool gate = s.gate;
    s = ContourState{};
    s.settings = settings;
    s.rate = rate;
    s.gate = gate;
}

void transition(ContourState& s) {
    const EnvelopeSettings& e = s.settings;
    switch (s.stage) {
        case ContourStage::Delay: begin(s, ContourStage::Attack, e.attack, 1.0, e.attack_curvature); break;
        case ContourStage::Attack:
            s.level = 1.0;
            begin(s, ContourStage::Hold, e.hold, 1.0, 0.0);
            break;
        case ContourStage::Hold: begin(s, ContourStage::Decay, e.decay, e.sustain, e.decay_curvature); break;
        case ContourStage::Decay:
            s.level = e.sustain;
            s.stage = ContourStage::Sustain;
            break;
        case ContourStage::Release: go_idle(s); break;
        case ContourStage::Idle:
        case ContourStage::Sustain: break;
    }
}

bool curved(ContourStage stage) {
    return stage == ContourStage::Attack || stage == ContourStage::Decay || stage == ContourStage::Release;
}

bool running(ContourStage stage) { return stage != ContourStage::Idle && stage != ContourStage::Sustain; }

void rise(ContourState& s, std::span<const float> p) {
    if (p[contour_slot::reset_on_gate] >= 0.5f) s.level = 0.0;
    begin(s, ContourStage::Delay, s.settings.delay, s.level, 0.0);
}

}  // namespace

ContourState ContourState::make(double rate, const EnvelopeSettings& settings) noexcept {
    ContourState s;
    s.rate = std::isfinite(rate) ? std::clamp(rate, 8000.0, 1536000.0) : 48000.0;
    s.settings = settings.sanitized();
    return s;
}

std::uint64_t ContourState::segment_length(double ms, double rate) noexcept {
    const double n = std::ceil(ms * rate / 1000.0);
    if (!(n > 0.0)) return 0;
    return static_cast<std::uint64_t>(std::min(n, longest_segment));
}

void ContourState::update_settings(const EnvelopeSettings& raw) noexcept {
    const EnvelopeSettings n = raw.sanitized();
    const EnvelopeSettings old = settings;
    if (n == old) return;
    settings = n;
    double end = level;
    double curvature = 0.0;
    float ms = 0.0f;
    switch (stage) {
        case ContourStage::Delay:
            if (n.delay == old.delay) return;
            ms = n.delay;
            break;
        case ContourStage::Attack:
            if (n.attack == old.attack && n.attack_curvature == old.attack_curvature) return;
            ms = n.attack, end = 1.0, curvature = n.attack_curvature;
            break;
        case ContourStage::Hold:
            if (n.hold == old.hold) return;
            ms = n.hold;
            break;
        case ContourStage::Decay:
            if (n.decay == old.decay && n.sustain == old.sustain && n.decay_curvature == old.decay_curvature) return;
            ms = n.decay, end = n.sustain, curvature = n.decay_curvature;
            break;
        case ContourStage::Sustain:
            if (n.sustain == old.sustain) return;
            // Back into the decay, over its full length, towards the new sustain.
            begin(*this, ContourStage::Decay, n.decay, n.sustain, n.decay_curvature);
            return;
        case ContourStage::Release:
            if (n.release == old.release && n.release_curvature == old.release_curvature) return;
            ms = n.release, end = 0.0, curvature = n.release_curvature;
            break;
        case ContourStage::Idle: return;
    }
    // The counter stays; the rest of the new length is spread from the current level.
    length = segment_length(ms, rate);
    start_level = level;
    end_level = end;
    set_curve(*this, curvature, counter < length ? length - counter : 1);
}

void ContourState::reset() noexcept {
    stage = ContourStage::Idle;
    gate = false;
    level = 0.0;
    counter = length = 0;
    start_level = end_level = progress = compensation = growth = increment = 0.0;
}

float ContourAdapter::tick(ContourState& s, float gate, bool controls_changed, std::span<const float> p) noexcept {
    const EnvelopeSettings wanted = settings_of(p);
    if (controls_changed && !(wanted == s.settings)) s.update_settings(wanted);
    const bool high = gate >= 0.5f;
    if (high && !s.gate) {
        rise(s, p);
    } else if (!high && s.gate && s.stage != ContourStage::Idle && s.stage != ContourStage::Release) {
        if (s.level != 0.0) begin(s, ContourStage::Release, s.settings.release, 0.0, s.settings.release_curvature);
        else go_idle(s);
    }
    s.gate = high;
    for (int i = 0; i < most_transitions && running(s.stage) && s.counter >= s.length; ++i) transition(s);
    if (running(s.stage) && s.counter < s.length) {
        ++s.counter;
        if (curved(s.stage)) {
            const double g = s.growth * s.progress + s.increment - s.compensation;
            const double next = s.progress + g;
            s.compensation = (next - s.progress) - g;
            s.progress = next;
            s.level = std::clamp(s.progress, 0.0, 1.0) * (s.end_level - s.start_level) + s.start_level;
        }
        if (s.counter == s.length) transition(s);
    }
    return static_cast<float>(s.level) * p[contour_slot::level];
}

void ContourAdapter::note_start(ContourState& s, std::span<const float> p) noexcept {
    const EnvelopeSettings wanted = settings_of(p);
    if (!(wanted == s.settings)) s.update_settings(wanted);
    rise(s, p);
    s.gate = true;
}

}  // namespace velmora::synth::modular
