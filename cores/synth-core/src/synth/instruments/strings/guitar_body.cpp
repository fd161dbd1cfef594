/*
 * Gives a string signal the colour of a guitar body: three parallel resonances are mixed with the
 * direct signal, then pass a high-pass and a low-pass in series. prepare must run first, and
 * set_size retunes the resonances alone.
 */
#include "velmora/synth/instruments/strings/guitar_body.hpp"

#include <algorithm>

namespace velmora::synth {

namespace {

struct Outputs {
    float low, band, high;
};

// The trapezoidal state-variable recursion on the filter's coefficients.
Outputs step(TptSvf32& f, float x) noexcept {
    const float d = x - f.state2;
    const float band = f.a1 * f.state1 + f.a2 * d;
    const float low = f.state2 + f.a2 * f.state1 + f.a3 * d;
    f.state1 = 2.0f * band - f.state1;
    f.state2 = 2.0f * low - f.state2;
    return {low, band, x - f.k * band - low};
}

constexpr float resonance_hz[3] = {110.0f, 205.0f, 435.0f};
constexpr float resonance_q[3] = {6.5f, 8.5f, 7.0f};

}  // namespace

void GuitarBody::prepare(float sample_rate, float size) noexcept {
    for (TptSvf32& f : filters_) f = TptSvf32::create(sample_rate);
    filters_[3].set_cutoff_q(48.0f, 0.7f);
    // The rate term lowers the cutoff at low rates: at 8000 Hz it is 2560 Hz, not 8500.
    filters_[4].set_cutoff_q(std::min(0.32f * filters_[4].rate, 8500.0f), 0.7f);
    set_size(size);
    clear();
}

void GuitarBody::set_size(float size) noexcept {
    // A larger body rings lower: size 1.4 moves 110 Hz to about 78.6 Hz. Size must not be zero.
    for (int i = 0; i < 3; ++i) filters_[i].set_cutoff_q(resonance_hz[i] / size, resonance_q[i]);
}

float GuitarBody::process(float x, float amount) noexcept {
    // Each band output peaks at its Q; dividing by it leaves the mix weights as the peak gains.
    const float b1 = step(filters_[0], x).band;
    const float b2 = step(filters_[1], x).band;
    const float b3 = step(filters_[2], x).band;
    // The divisors repeat resonance_q and must change with it.
    const float y = amount * (0.54f * b1 / 6.5f + 0.3f * b2 / 8.5f + 0.18f * b3 / 7.0f) + 0.72f * x;
    return step(filters_[4], step(filters_[3], y).high).low;
}

void GuitarBody::clear() noexcept {
    for (TptSvf32& f : filters_) f.state1 = f.state2 = 0.0f;
}

}  // namespace velmora::synth
