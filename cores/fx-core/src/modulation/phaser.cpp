/*
 * Runs each channel through a chain of identical second-order all-pass stages whose frequency a
 * sine sweeps, then blends the result with the input. When both channels share the same sweep, the
 * stereo path computes the coefficients once and interleaves the two chains; otherwise each
 * channel runs alone, sample by sample. Parameters are held as floats, and an update that changes
 * none of them does nothing.
 */
#include "velmora/fx/modulation/phaser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// Fewer than four values stop the program; extra ones are ignored.
std::array<float, 4> as_floats(std::span<const double> values) {
    if (values.size() < 4) dsp::detail::stop_broken("phaser needs four parameter values");
    return {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2]),
            static_cast<float>(values[3])};
}

float flushed(float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; }

}  // namespace

PhaserChannel PhaserChannel::create(const PhaserLayout& layout) {
    if (layout.stages < 2 || layout.stages > 12) dsp::detail::stop_broken("phaser stages must be 2..=12");
    PhaserChannel c;
    c.stages = layout.stages;
    for (std::vector<float>* v : {&c.x1, &c.x2, &c.y1, &c.y2}) v->assign(layout.stages, 0.0f);
    c.sample_rate = layout.sample_rate;
    return c;
}

void PhaserChannel::set_parameters(const std::array<float, 4>& v) {
    rate_hz = v[0];
    depth = std::clamp(v[1], 0.0f, 1.0f);
    feedback = std::clamp(v[2], -0.95f, 0.95f);
    dry_wet = std::clamp(v[3], 0.0f, 1.0f);
}

namespace {

// The all-pass coefficients of the sweep at the channel's phase.
struct Sweep {
    float a, b;
};

Sweep sweep_of(const PhaserChannel& c) {
    const float s = std::sin(c.phase);
    // The sweep stays centred on 1100 Hz: depth 1 covers 200 to 2000 Hz, depth 0.5 covers 650 to
    // 1550 Hz, and depth 0 holds 1100 Hz.
    const float f = 200.0f + 1800.0f * (c.depth * (0.5f + 0.5f * s) + 0.5f * (1.0f - c.depth));
    const float w = two_pi * f / c.sample_rate;
    const float alpha = std::sin(w) / 2.0f;
    const float k = 1.0f / (1.0f + alpha);
    // a = (1 − alpha) / (1 + alpha) and b = 2 cos w / (1 + alpha) are the two normalised
    // coefficients the stage needs, since an all-pass numerator mirrors its denominator.
    return {k * (1.0f - alpha), 2.0f * std::cos(w) * k};
}

// Stage i of the chain on its input v; returns its output.
inline float stage(PhaserChannel& c, std::uint64_t i, float v, Sweep s) {
    float& x1 = c.x1[i];
    float& x2 = c.x2[i];
    float& y1 = c.y1[i];
    float& y2 = c.y2[i];
    // States are flushed as they are stored (every later state is a copy of a stored one); the
    // value passed down the chain is not, which keeps the flush off the chain's latency.
    const float y = s.a * (v - y2) - s.b * (x1 - y1) + x2;
    // The older slot takes its copy before the newer one is overwritten; swapping the two lines
    // would lose a sample of history.
    x2 = x1;
    x1 = flushed(v);
    y2 = y1;
    y1 = flushed(y);
    return y;
}

void advance(PhaserChannel& c) {
    c.phase += two_pi * c.rate_hz / c.sample_rate;
    if (c.phase > two_pi) c.phase -= two_pi;
}

float mixed(const PhaserChannel& c, float x, float v) {
    // The feedback value scales a share of the current input here: 0.5 adds 0.15 · x to the wet
    // side.
    return (0.3f * c.feedback * x + v) * c.dry_wet + (1.0f - c.dry_wet) * x;
}

// Feedback and dry_wet are left out because they act only in the final mix, which is done per
// channel.
bool in_step(const PhaserChannel& a, const PhaserChannel& b) {
    return a.stages == b.stages && a.phase == b.phase && a.rate_hz == b.rate_hz && a.depth == b.depth &&
           a.sample_rate == b.sample_rate;
}

}  // namespace

float PhaserChannel::process(float x) {
    const Sweep s = sweep_of(*this);
    float v = x;
    for (std::uint64_t i = 0; i < stages; ++i) v = stage(*this, i, v, s);
    advance(*this);
    return mixed(*this, x, v);
}

std::pair<float, float> Phaser::process_frame(float l, float r) {
    // Exact float equality is enough, as equal phases stay equal: the shared path copies the left
    // phase to the right.
    if (!in_step(left, right)) return {left.process(l), right.process(r)};
    const Sweep s = sweep_of(left);
    float vl = l, vr = r;
    // Both chains in one loop: their dependency chains overlap.
    for (std::uint64_t i = 0; i < left.stages; ++i) {
        vl = stage(left, i, vl, s);
        vr = stage(right, i, vr, s);
    }
    advance(left);
    right.phase = left.phase;
    return {mixed(left, l, vl), mixed(right, r, vr)};
}

// Both channels return to phase 0, so a reset of the two also brings their phases back in step.
void PhaserChannel::reset() {
    for (std::vector<float>* v : {&x1, &x2, &y1, &y2}) std::fill(v->begin(), v->end(), 0.0f);
    phase = 0.0f;
}

// Tests the filter memories only; the sweep phase says nothing about remaining sound.
bool PhaserChannel::is_silent() const {
    for (const std::vector<float>* v : {&x1, &x2, &y1, &y2})
        for (const float s : *v)
            if (s != 0.0f) return false;
    return true;
}

Phaser Phaser::create(const PhaserLayout& layout, std::span<const double> values) {
    Phaser p;
    p.left = PhaserChannel::create(layout);
    p.right = PhaserChannel::create(layout);
    p.stages = layout.stages;
    p.values = as_floats(values);
    p.left.set_parameters(p.values);
    p.right.set_parameters(p.values);
    return p;
}

void Phaser::update(std::span<const double> v) {
    const auto next = as_floats(v);
    // Compared after rounding to float, so a change too small for a float is not applied. A NaN
    // never compares equal and is applied again on every call.
    if (next == values) return;
    left.set_parameters(next);
    right.set_parameters(next);
    values = next;
}

}  // namespace velmora::fx
