#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/runtime/contour_law.hpp"

// The contour envelope node: the contour law under a gate input, scaled by "Contour level".
namespace velmora::synth::modular {

namespace contour_slot {
inline constexpr std::size_t reset_on_gate = 9, level = 10, count = 11;
}

// The node's law and the previous sample's gate.
struct ContourState : ContourLaw {
    bool gate = false;

    // Cold: the rate not finite gives 48000, else 8000..1536000.
    static ContourState make(double rate, const EnvelopeSettings& settings) noexcept;
    // The voice reset: idle, gate low, every numeric field from the level on 0.
    void reset() noexcept;
};

struct ContourAdapter {
    // Audio thread, one sample: gate input, the dispatcher's controls-changed flag and the 11
    // parameters; the level (as a 32-bit float) times "Contour level".
    static float tick(ContourState& state, float gate, bool controls_changed, std::span<const float> parameters) noexcept;
    // A note start of a node whose gate input is unconnected: as a rising gate.
    static void note_start(ContourState& state, std::span<const float> parameters) noexcept;
};

}  // namespace velmora::synth::modular
