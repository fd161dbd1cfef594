#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/input_connections.hpp"

namespace velmora::synth::modular {

inline constexpr std::size_t hold_bank_max_lanes = 32;

enum class CaptureMode : std::uint8_t { Rising = 0, Falling = 1, Both = 2, TrackHigh = 3, TrackLow = 4 };

// One lane's settings as read from its six controls; kept as they are and sanitised when used.
struct HoldLaneSettings {
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    float gain = 1.0f;
    float offset = 0.0f;
    float reset_value = 0.0f;
    CaptureMode mode = CaptureMode::Rising;
};

// The sanitised values a lane uses, computed again only when its settings change.
struct HoldLaneLaw {
    double threshold = 0.5;
    double half_hysteresis = 0.0;
    double gain = 1.0;
    double offset = 0.0;
    double reset_value = 0.0;
};

// T is the held value's precision: binary32 for the bank's own node, binary64 in the wide
// value state.
template <class T>
struct HoldLane {
    HoldLaneSettings settings;
    HoldLaneLaw law;
    T held = 0;
    T mapped = 0;
    bool clock_level = false;
    bool reset_level = false;
    bool captured = false;
    bool tracking = false;
    bool clock_connected = false;
    bool reset_connected = false;
};

// A bank of 1..32 sample-and-hold lanes. Inputs: 0 shared clock, 1 shared reset, 2 enable, then
// per lane value, own clock, own reset. Outputs: 0 any captured, 1 any tracking, then per lane
// held, mapped, captured, tracking (as many lanes as fit).
template <class T>
struct HoldBank {
    std::array<HoldLane<T>, hold_bank_max_lanes> lanes{};
    T clock_input = 0;
    T reset_input = 0;
    bool enable = false;
    bool any_captured = false;
    bool any_tracking = false;
    std::uint8_t lane_count = 1;
    bool initialized = false;
    bool reset_connected = false;
    bool reset_level = false;

    // `channels` 0 counts as 1; above 32 stops the program. Cold; the caller owns the storage.
    static HoldBank make(std::uint8_t channels, std::span<const bool> connected) noexcept;
    // Voice reset, or a note start with "Reset hold bank on note" on: detectors and flags
    // cleared, not initialised, so the next frame sets every lane to its reset value.
    void reset() noexcept;
    // Copies the live bank into a twin of the same lane count; another count stops with
    // "checkpoint sample and hold bank shape". Never allocates.
    static void copy_checkpoint(HoldBank& checkpoint, const HoldBank& live) noexcept;
};

using HoldBank32 = HoldBank<float>;
using HoldBank64 = HoldBank<double>;

namespace SampleHoldAdapter {
// One frame of the binary32 bank: at least 3 + 3n inputs and one control. Audio thread;
// never allocates.
void render(HoldBank32& bank, std::span<const float> inputs, std::span<const float> controls,
            std::span<float> outputs) noexcept;
// The binary64 bank of the wide value state, with controls of either width.
void render(HoldBank64& bank, std::span<const double> inputs, std::span<const float> controls,
            std::span<double> outputs) noexcept;
void render(HoldBank64& bank, std::span<const double> inputs, std::span<const double> controls,
            std::span<double> outputs) noexcept;
}  // namespace SampleHoldAdapter

extern template struct HoldBank<float>;
extern template struct HoldBank<double>;

}  // namespace velmora::synth::modular
