#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/envelope_law.hpp"

// The Envelope node: the exponential law gated by input 0 and scaled by "Level".
namespace velmora::synth::modular {

struct EnvelopeNodeState {
    EnvelopeLaw law;
    std::array<std::uint32_t, 4> times_key{};  // bits of the Attack, Decay, Sustain, Release the law was set for
    bool gated = false;

    // Cold: the binary64 law when `binary64`, else the binary32 one, from parameters 0..3.
    static EnvelopeNodeState make(float sample_rate, std::span<const float> parameters, bool binary64) noexcept;
    // The voice reset: the law idle at 0 and the gate low; times and coefficients stay.
    void reset() noexcept;
};

struct EnvelopeAdapter {
    // Audio thread, one sample: settings, gate edges, then the law's next level times "Level".
    // Fewer than five parameters stop the program.
    static float tick(EnvelopeNodeState& state, float gate, std::span<const float> parameters,
                      bool settings_changed) noexcept;
    // The coefficients again when one of the four times changed bit for bit.
    static void update_times(EnvelopeNodeState& state, std::span<const float> parameters) noexcept;
    // A note start of a node whose gate input is not routed: the attack from the current level.
    static void note_start(EnvelopeNodeState& state) noexcept;
};

}  // namespace velmora::synth::modular
