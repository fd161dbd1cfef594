#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/wavetable/mixture_plan.hpp"

// Test-only wavetable templates for band-limited waveforms Σ a_n·sin(2πnφ + p_n), with bounds
// taken from the partials: |w^(j)|/j! ≤ Σ|a_n|(2πn)^j/j!. How the product prepares a template
// from a recorded wavetable is not decided yet, so these carry harmonics, frame records, value
// ranges and bounds but no cell tables (range reads fall back to the value ranges), unless made
// with cells by `make_cell_template`.
namespace velmora::synth::testing {

struct Partial {
    std::uint32_t n = 1;
    double amplitude = 0.0;
    double phase = 0.0;  // radians
};

using Waveform = std::vector<Partial>;

Waveform sine_wave();
Waveform saw_wave(std::uint32_t harmonics);                  // Σ sin(2πnφ)·(2/π)/n, sign alternating
Waveform pulse_wave(std::uint32_t harmonics, double width);  // duty cycle in (0, 1)

// One template: frames morph across positions; each level keeps the partials up to its count
// (level 0 holds them all).
std::shared_ptr<phase_reconstruction::WavetableTemplate> make_template(const std::vector<Waveform>& frames,
                                                                       const std::vector<std::uint32_t>& level_partials);

// Settings for moving controls: a quarter of the target kept for hull reads shared by 16, splits
// to depth 16, and budgets far above one sample's work.
phase_reconstruction::IntegrationSettings moving_settings(double target);
// Settings for constant controls: a quarter kept for hull reads shared by 4, and budgets of 64
// panels and 16 components.
phase_reconstruction::IntegrationSettings constant_settings(double target);

// The moment data of a frame's cells: point-evaluation bounds, and with `tree` the moment tree
// of aligned blocks of at least 8 cells when the count is a power of two of at least 8.
phase_reconstruction::FrameMomentData moment_data(std::span<const dsp::AffineMomentCell> cells, bool tree = true);

// One level of `partials` whose frames also carry tables of `cells` cells (each the degree-7
// Taylor piece of the waveform over its cell) with their moment data. The derivative bound is
// the pieces' distance from the waveforms here: the affine reader's tolerance takes it so.
std::shared_ptr<phase_reconstruction::WavetableTemplate> make_cell_template(const std::vector<Waveform>& frames,
                                                                            std::uint32_t partials, std::uint64_t cells);

// The waveform's value at phase φ (cycles), in long double.
long double waveform_value(const Waveform& w, long double phase);

}  // namespace velmora::synth::testing
