/*
 * Generates white noise from a small shift register, and coloured noise by passing seeded white
 * noise through a tunable filter. The coloured node retunes from parameters plus inputs on each
 * render, and starts its sequence again on a rising gate, on a note start that asks for it, or on
 * reset. The same salt and seed value are used for each restart, so the sequence can be repeated.
 */
#include "velmora/synth/modular/nodes/noise_nodes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

void require(std::size_t p, std::size_t in, std::size_t out) noexcept {
    if (p < ColouredNoiseNode::parameters || in < ColouredNoiseNode::inputs || out < ColouredNoiseNode::outputs) {
        fatal("index out of bounds: noise node slots");
    }
}

// An offset in semitones as a frequency factor; 192 semitones give 65536.
float octave_factor(float semitones) noexcept { return std::exp2(std::clamp(semitones, -192.0f, 192.0f) / 12.0f); }

// Stands in where no inputs exist yet: zero semitones give a factor of 1, leaving the parameters
// as they are.
constexpr std::array<float, ColouredNoiseNode::inputs> no_inputs{};

}  // namespace

// The word must not be zero, because the shifts would keep it there and the output would stay at
// -level.
float WhiteNoiseNode::render(float level) noexcept {
    word ^= word << 13;
    word ^= word >> 17;
    word ^= word << 5;
    // The top 24 bits fit a float exactly, and the result runs from -1 up to just below 1 before
    // scaling.
    return (static_cast<float>(word >> 8) * 0x1p-23f - 1.0f) * level;
}

noise::NoiseSpectrumParams ColouredNoiseNode::request(std::span<const float> p, std::span<const float> in) noexcept {
    return {p[1] + in[1], p[2] * octave_factor(in[2]), p[3] * octave_factor(in[3]), p[4] * octave_factor(in[4])};
}

ColouredNoiseNode ColouredNoiseNode::make(float sample_rate, std::uint8_t mode_byte, bool physical,
                                          std::span<const float> p, std::uint32_t salt) {
    require(p.size(), inputs, outputs);
    // A mode byte of 0 still gets one section.
    const auto sections = static_cast<std::uint8_t>(std::clamp<unsigned>(mode_byte, 1, noise::max_noise_sections));
    ColouredNoiseNode n{{{}, noise::NoiseColoring::create(sample_rate, sections, request(p, no_inputs), physical)},
                        salt, 0};
    n.restart(p[5]);
    return n;
}

void ColouredNoiseNode::restart(float seed_value) noexcept {
    noise::NoiseRng::seed(source, noise::NoiseRng::node_seed(salt, seed_value));
}

void ColouredNoiseNode::render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept {
    require(p.size(), in.size(), out.size());
    noise::NoiseColoring::retune(source.law, request(p, in));
    const bool high = in[0] >= 0.5f;
    // Reseeding comes before the draw, so the new sequence begins with this very sample. A gate
    // that stays high does not reseed again.
    if (high && gate == 0) restart(p[5]);
    gate = high ? 1 : 0;
    const float white = noise::NoiseRng::white(source);
    const float coloured = noise::NoiseColoring::process(source.law, white);
    out[0] = p[0] * coloured * in[5] + p[7];
    out[1] = coloured;
    out[2] = white;
}

void ColouredNoiseNode::note_start(std::span<const float> targets) noexcept {
    require(targets.size(), inputs, outputs);
    // Written so that a NaN target also leaves the noise running.
    if (!(targets[6] >= 0.5f)) return;
    restart(targets[5]);
    // Clearing the gate means that an input still held high counts as a fresh edge on the next
    // render.
    gate = 0;
}

void ColouredNoiseNode::reset(std::span<const float> p) noexcept {
    require(p.size(), inputs, outputs);
    noise::NoiseColoring::retune(source.law, request(p, no_inputs));
    restart(p[5]);
    gate = 0;
}

}  // namespace velmora::synth::modular
