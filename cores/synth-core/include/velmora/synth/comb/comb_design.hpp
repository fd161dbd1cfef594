#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string_view>

#include "velmora/synth/sync/voice_laws.hpp"

namespace velmora::synth {

enum class CombLayoutError : std::uint8_t { InvalidSampleRate, InvalidMinimumFrequency, HistoryCapacityOverflow };

// "InvalidSampleRate", "InvalidMinimumFrequency" or "HistoryCapacityOverflow".
std::string_view comb_layout_error_name(CombLayoutError error) noexcept;

// The history a comb needs at a rate (8000..1536000 Hz) for its lowest frequency (20..1000 Hz):
// ceil(rate / lowest) + 4 samples of 8 bytes.
std::expected<CombLayout, CombLayoutError> plan_comb_layout(double sample_rate,
                                                            std::uint16_t minimum_frequency_hz) noexcept;

// "CombLayout { sample_rate: 48000, minimum_frequency_hz: 20, capacity: 2404, bytes: 19232 }".
std::ostream& operator<<(std::ostream& out, const CombLayout& layout);

// A designed comb loop: the sample at delay B + 1 weighs J against the one at B, so that the
// loop's phase at the fundamental, with the damping filter's, is one cycle (half a cycle when
// inverted); the gain c sets the fundamental's decay in the decay modes.
struct CombDesign {
    double sample_rate = 48000.0;
    double requested_hz = 440.0;
    double frequency_hz = 440.0;
    std::uint64_t delay = 0;     // B
    double weight = 0.0;         // J, 0..1
    double gain = 0.0;           // c, within ±0.999999
    double damping = 0.0;        // u
    double decay_ms = 1000.0;
    double decay_factor = 1.0;   // per sample, exp(-δ)
    double unclamped_gain = 0.0;
    bool saturated = false;      // the decay target is out of reach
};

}  // namespace velmora::synth
