#pragma once

#include <cstdint>

#include "velmora/synth/instrument/contract/transport_state.hpp"

namespace velmora::synth {

// The beat phase at the transport's anchor, kept while anchor beats and multiplier keep their
// bits. Owned by the clock node; invalid until the first call.
struct MusicalClockCache {
    std::uint64_t occupied = 0;
    double beats = 0.0;
    double beat_phase = 0.0;
    float rate_multiplier = 0.0f;
};

struct MusicalClockNode {
    // Phase in [0, 1) of the transport's position times the rate multiplier (non-finite: 1,
    // clamped to 1/64..64) plus the offset (non-finite: 0, clamped to 0..1). The anchor product
    // carries its rounding error, so a phase far from the anchor stays exact.
    static double phase(MusicalClockCache& cache, const TransportState& transport, float rate_multiplier,
                        float offset) noexcept;
};

}  // namespace velmora::synth
