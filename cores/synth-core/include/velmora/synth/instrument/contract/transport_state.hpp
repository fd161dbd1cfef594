#pragma once

#include <cstdint>

#include "velmora/synth/support/uint128.hpp"

namespace velmora::synth {

// The musical transport handed to instruments that follow tempo. The current beat is
// anchor_beat + frames × tempo_bpm / (sample_rate × 60).
struct TransportState {
    uint128 frames = 0;  // frames rendered since the anchor
    double anchor_beat = 0.0;
    double tempo_bpm = 120.0;
    double sample_rate = 48000.0;
    std::uint8_t running = 1;

    double current_beat() const noexcept;

    // The same position counted at another sample rate: the elapsed frames fold into the anchor
    // beat and the count restarts at 0. A record already at that rate comes back unchanged.
    TransportState rebased_to(double instrument_rate) const noexcept;

    friend bool operator==(const TransportState&, const TransportState&) = default;
};

}  // namespace velmora::synth
