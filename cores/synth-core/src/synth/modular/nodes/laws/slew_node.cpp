/*
 * Lets an output move towards its target with separate rise and fall rates, and adds reset, follow
 * and hold gates and outputs that flag the direction of movement. Each render first updates the
 * rates in limits and then advances the state in set_target, which needs the fresh steps and reset
 * value. The state carried between samples is the law's output with its compensation and the
 * remembered reset gate.
 */
#include "velmora/synth/modular/nodes/slew_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void require(std::size_t in, std::size_t p, std::size_t out) noexcept {
    if (in < SlewNode::inputs || p < SlewNode::parameters || out < SlewNode::outputs) {
        fatal("index out of bounds: slew node slots");
    }
}

// T is the signal precision, P the parameters'; rise and fall are formed in T, then rounded.
template <class T, class P>
void render_slew(SlewLaw& law, std::span<const T> in, std::span<const P> p, std::span<T> out) noexcept {
    require(in.size(), p.size(), out.size());
    law.limits({static_cast<float>(static_cast<T>(p[0]) + in[4]), static_cast<float>(static_cast<T>(p[1]) + in[5]),
                static_cast<float>(p[2])});
    // Taken before the update, so the direction flags also report jumps from a reset or follow.
    const double before = law.output;
    const double y = law.set_target(static_cast<double>(in[0]), in[1] >= T{0.5}, in[2] >= T{0.5}, in[3] >= T{0.5});
    const double change = y - before;
    // Scale p[4] and offset p[5] shape the first output alone; the slew state keeps the plain
    // value.
    out[0] = static_cast<T>(static_cast<double>(p[4]) * y + static_cast<double>(p[5]));
    out[1] = static_cast<T>(y);
    out[2] = change > 0.0 ? T{1} : T{0};
    out[3] = change < 0.0 ? T{1} : T{0};
    out[4] = change != 0.0 ? T{1} : T{0};
}

}  // namespace

void SlewLaw::limits(SlewSettings s) noexcept {
    const synth::SlewMode law = mode == 0 ? synth::SlewMode::Linear : synth::SlewMode::Exponential;
    const SlewSettings c = sanitized_slew_values(law, s);
    rise = c.rise;
    fall = c.fall;
    reset_value = c.reset_value;
    // rise_setting remembers what rise_step was computed from, so the coefficient is worked out
    // again just when the limited setting changes; fall works the same way.
    if (!same_bits(rise, rise_setting)) {
        rise_step = slew_coefficient(law, rise, sample_rate);
        rise_setting = rise;
    }
    if (!same_bits(fall, fall_setting)) {
        fall_step = slew_coefficient(law, fall, sample_rate);
        fall_setting = fall;
    }
}

double SlewLaw::set_target(double target, bool reset_high, bool follow, bool hold) noexcept {
    const double t = std::isfinite(target) ? std::clamp(target, -1e6, 1e6) : 0.0;
    // Reset acts on the frame where the gate rises; while it stays high, follow, hold or stepping
    // resume, and it must go low to act again.
    if (reset_high) {
        if (reset_gate == 0) {
            reset_gate = 1;
            compensation = 0.0;
            output = static_cast<double>(reset_value);
            return output;
        }
    } else {
        reset_gate = 0;
    }
    // Follow wins over hold, and hold leaves output and compensation as they are.
    if (follow) {
        compensation = 0.0;
        output = t;
    } else if (!hold) {
        step(t);
    }
    return output;
}

SlewNode SlewNode::make(float sample_rate, std::uint8_t mode, std::span<const float> p) noexcept {
    if (p.size() < 3) fatal("index out of bounds: slew node slots");
    SlewNode n;
    n.law = SlewLaw::create(sample_rate, mode, {p[0], p[1], p[2]});
    return n;
}

void SlewNode::render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept {
    render_slew<float, float>(law, in, p, out);
}
void SlewNode::render(std::span<const double> in, std::span<const float> p, std::span<double> out) noexcept {
    render_slew<double, float>(law, in, p, out);
}
void SlewNode::render(std::span<const double> in, std::span<const double> p, std::span<double> out) noexcept {
    render_slew<double, double>(law, in, p, out);
}

void SlewNode::note_start(std::span<const float> targets) noexcept {
    if (targets.size() < parameters) fatal("index out of bounds: slew node slots");
    // Negating the comparison makes a NaN return here too.
    if (!(targets[3] >= 0.5f)) return;
    // The current rise and fall are passed back in, so that a note start brings in just the reset
    // value.
    law.limits({law.rise, law.fall, targets[2]});
    law.output = static_cast<double>(law.reset_value);
    law.compensation = 0.0;
    // With the gate forgotten, a reset input that is still high counts as a new rise at the next
    // render.
    law.reset_gate = 0;
}

void SlewNode::reset(std::span<const float> p) noexcept {
    if (p.size() < 3) fatal("index out of bounds: slew node slots");
    law.limits({p[0], p[1], p[2]});
    law.output = static_cast<double>(law.reset_value);
    law.compensation = 0.0;
    law.reset_gate = 0;
}

}  // namespace velmora::synth::modular
