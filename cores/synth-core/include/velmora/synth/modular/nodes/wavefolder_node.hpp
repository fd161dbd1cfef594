#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/instruments/oscillator.hpp"

namespace velmora::synth::modular {

namespace wavefold {
// The triangle fold of period 4 (T(1) = 1, T(3) = -1) and its even antiderivative.
double fold(double x) noexcept;
double antiderivative(double x) noexcept;
// The mean of the fold over the straight line from `from` to `to` (first-order antiderivative
// anti-aliasing); T(to) when both are equal, 0 when that is not finite.
double mean_fold(double from, double to) noexcept;
}  // namespace wavefold

// Folds its audio input between -1 and +1, anti-aliased by the mean of the fold between
// successive normalised inputs; the dry signal is delayed by the same half sample. Six inputs,
// seven controls, four outputs: mixed, folded, aligned dry, fold slope sign. Arithmetic in
// binary64; binary64 programs call it on narrowed values. Render thread; never allocates.
struct WavefolderNode {
    static constexpr std::size_t inputs = 6, controls = 7, outputs = 4;

    WavefolderSettings settings;
    double previous_input = 0.0;
    double previous_normalised = 0.0;
    std::uint8_t trigger_level = 0;

    static WavefolderNode make(std::span<const float> controls) noexcept;
    // Controls 0-3 plus inputs 1-4, controls 4 and 5 alone, sanitised.
    static WavefolderSettings settings_from(std::span<const float> controls, std::span<const float> inputs) noexcept;

    void render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept;
    // "Reset folding history on note" (control 6) at 0.5 or more clears the history.
    void note_start(std::span<const float> controls) noexcept;
    void reset() noexcept;
};

}  // namespace velmora::synth::modular
