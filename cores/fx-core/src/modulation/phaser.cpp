#include "velmora/fx/modulation/phaser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace velmora::fx {

namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

[[noreturn]] void stop(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

std::array<float, 4> as_floats(std::span<const double> values) {
    if (values.size() < 4) stop("phaser needs four parameter values");
    return {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2]),
            static_cast<float>(values[3])};
}

float flushed(float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; }

}  // namespace

PhaserChannel PhaserChannel::create(const PhaserLayout& layout) {
    if (layout.stages < 2 || layout.stages > 12) stop("phaser stages must be 2..=12");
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

float PhaserChannel::process(float x) {
    const float s = std::sin(phase);
    const float f = 200.0f + 1800.0f * (depth * (0.5f + 0.5f * s) + 0.5f * (1.0f - depth));
    const float w = two_pi * f / sample_rate;
    const float alpha = std::sin(w) / 2.0f;
    const float k = 1.0f / (1.0f + alpha);
    const float a = k * (1.0f - alpha);
    const float b = 2.0f * std::cos(w) * k;
    float v = x;
    float* px1 = x1.data();
    float* px2 = x2.data();
    float* py1 = y1.data();
    float* py2 = y2.data();
    for (std::uint64_t i = 0; i < stages; ++i) {
        // Flushed before it is stored: every later state is a copy of a flushed value.
        const float y = flushed(a * (v - py2[i]) - b * (px1[i] - py1[i]) + px2[i]);
        px2[i] = px1[i];
        px1[i] = flushed(v);
        py2[i] = py1[i];
        py1[i] = y;
        v = y;
    }
    phase += two_pi * rate_hz / sample_rate;
    if (phase > two_pi) phase -= two_pi;
    return (0.3f * feedback * x + v) * dry_wet + (1.0f - dry_wet) * x;
}

void PhaserChannel::reset() {
    for (std::vector<float>* v : {&x1, &x2, &y1, &y2}) std::fill(v->begin(), v->end(), 0.0f);
    phase = 0.0f;
}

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
    if (next == values) return;
    left.set_parameters(next);
    right.set_parameters(next);
    values = next;
}

}  // namespace velmora::fx
