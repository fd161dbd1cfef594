#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/generation/musical_clock.hpp"

namespace velmora::synth::modular {

// A phase locked to the voice's musical transport, computed from the absolute position every
// frame rather than accumulated. Outputs: 0 phase, 1 pulse, 2 sine, 3 cosine (only with the
// quadrature variant), 4 tempo in beats per second, 5 running.
struct MusicalClockState {
    MusicalClockCache cache;
    double phase = 0.0;
    bool quadrature = false;

    // `variant`: the compiled node's clock variant byte; non-zero enables outputs 2 and 3.
    static MusicalClockState make(std::uint8_t variant) noexcept;

    // At least three controls and six outputs. Audio thread; never allocates.
    void render(const TransportState& transport, std::span<const float> controls, std::span<float> outputs) noexcept;
    // Voice reset: the cache is invalid again and the phase 0; a note start leaves the node.
    void reset() noexcept;
};

}  // namespace velmora::synth::modular
