/*
 * Derives clock signals from the transport position. MusicalClockState::render takes its phase
 * from MusicalClockNode::phase and builds the other outputs on that one value, so the pulse and
 * the sine and cosine pair stay aligned. The state carries only the cache, the last phase and the
 * quadrature choice fixed by make.
 */
#include "velmora/synth/modular/nodes/musical_clock_node.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

// Any non-zero variant turns on the sine and cosine outputs; the choice lasts for the life of the
// state, because reset leaves it alone.
MusicalClockState MusicalClockState::make(std::uint8_t variant) noexcept {
    MusicalClockState s;
    s.quadrature = variant != 0;
    return s;
}

void MusicalClockState::render(const TransportState& transport, std::span<const float> c,
                               std::span<float> out) noexcept {
    // The six-slot output check applies even without quadrature, since the running flag sits in
    // slot 5.
    if (c.size() < 3 || out.size() < 6) fatal("index out of bounds: musical clock slots");
    phase = MusicalClockNode::phase(cache, transport, c[0], c[1]);
    out[0] = static_cast<float>(phase);
    // While the transport is stopped, slots 1 and 5 are not written and keep what the caller put
    // there. Slots 2 and 3 are likewise untouched when quadrature is off.
    if (transport.running != 0) {
        // A NaN or infinite duty becomes 0.5 before clamping, because clamping alone would let NaN
        // through.
        const double duty = std::clamp(std::isfinite(c[2]) ? static_cast<double>(c[2]) : 0.5, 0.0, 1.0);
        // The comparison is strict, so duty 0 gives no pulse even at phase 0. With duty 0.5, phase
        // 0.25 gives 1 and phase 0.5 gives 0.
        out[1] = duty > phase ? 1.0f : 0.0f;
        out[5] = 1.0f;
    }
    // Beats per second: 120 bpm gives 2.0. It is written whether or not the transport runs.
    out[4] = static_cast<float>(transport.tempo_bpm / 60.0);
    if (quadrature) {
        const double angle = 2.0 * std::numbers::pi * phase;
        out[2] = static_cast<float>(std::sin(angle));
        out[3] = static_cast<float>(std::cos(angle));
    }
}

// The next render recomputes the phase from the transport, so the zero stored here is seen only by
// code that reads the state before then.
void MusicalClockState::reset() noexcept {
    cache = MusicalClockCache{};
    phase = 0.0;
}

}  // namespace velmora::synth::modular
