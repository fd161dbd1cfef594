#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/shared_entries.hpp"

// The contour envelope node's segment machine and sample step: a gated delay, attack, hold,
// decay, sustain and release with curved attack, decay and release segments. Level arithmetic
// in double precision.
namespace velmora::synth::modular {

enum class ContourStage : std::uint8_t { Idle = 0, Delay = 1, Attack = 2, Hold = 3, Decay = 4, Sustain = 5, Release = 6 };

namespace contour_slot {
inline constexpr std::size_t reset_on_gate = 9, level = 10, count = 11;
}

struct ContourState {
    double rate = 48000.0;
    double level = 0.0;
    std::uint64_t counter = 0;
    std::uint64_t length = 0;  // N
    double start_level = 0.0;
    double end_level = 0.0;
    double progress = 0.0;
    double compensation = 0.0;
    double growth = 0.0;     // C
    double increment = 0.0;  // D
    EnvelopeSettings settings;  // sanitized
    ContourStage stage = ContourStage::Idle;
    bool gate = false;  // the previous sample's gate was high

    // Cold: the rate not finite gives 48000, else 8000..1536000.
    static ContourState make(double rate, const EnvelopeSettings& settings) noexcept;
    // ceil(ms × rate / 1000), negative counting as 0, at most 4294967295.
    static std::uint64_t segment_length(double ms, double rate) noexcept;

    // Sanitizes and stores new settings, re-planning the running segment from the current
    // level when a setting that shapes it changed.
    void update_settings(const EnvelopeSettings& settings) noexcept;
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
