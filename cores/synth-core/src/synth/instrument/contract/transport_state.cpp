#include "velmora/synth/instrument/contract/transport_state.hpp"

#include <cmath>

namespace velmora::synth {

namespace {

double beats_in(uint128 frames, double tempo_bpm, double sample_rate) {
    return static_cast<double>(frames) * tempo_bpm / (sample_rate * 60.0);
}

}  // namespace

double TransportState::current_beat() const noexcept { return anchor_beat + beats_in(frames, tempo_bpm, sample_rate); }

TransportState TransportState::rebased_to(double instrument_rate) const noexcept {
    if (sample_rate == instrument_rate) return *this;
    TransportState rebased = *this;
    // Frames counted at a rate that is no rate measure no time: they are dropped instead of
    // turning the anchor beat into inf or NaN.
    if (std::isfinite(sample_rate) && sample_rate > 0.0 && frames != 0) {
        rebased.anchor_beat += beats_in(frames, tempo_bpm, sample_rate);
    }
    rebased.frames = 0;
    rebased.sample_rate = instrument_rate;
    return rebased;
}

}  // namespace velmora::synth
