#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/support/uint128.hpp"

namespace velmora::synth::modular {

// An unsigned 256-bit fixed-point number with 160 fraction bits, in two limbs. The product of
// two binary32 values with the rate at 8000 Hz or more is exact in this form.
struct Fixed256 {
    uint128 high = 0;
    uint128 low = 0;
    friend bool operator==(const Fixed256&, const Fixed256&) = default;
};

// a × b exactly; both finite and at least 0, with a at 4096 or more.
Fixed256 exact_product(float a, float b) noexcept;

// Whole samples of `ms` (in [0, 60000]) plus an offset in ms (non-finite 0, clamped to
// ±60000) at `rate`: the exact total rate × (ms + offset), 0 when negative, at most `cap`
// (rate × 60000), divided by 1000 and rounded up.
std::uint64_t exact_samples(float rate, const Fixed256& cap, float ms, float offset) noexcept;

enum class TriggerCoupling : std::uint8_t { Independent = 0, Parallel = 1, Series = 2 };
enum class BusyRetrigger : std::uint8_t { Ignore = 0, Restart = 1, Extend = 2 };

// A lane's six controls as read; sanitised when used.
struct TriggerLaneSettings {
    float delay_ms = 0.0f;
    float width_ms = 10.0f;
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    float level = 1.0f;
    BusyRetrigger busy = BusyRetrigger::Restart;
};

// The sanitised values a lane uses, computed again only when its settings change.
struct TriggerLaneLaw {
    float delay_ms = 0.0f;
    float width_ms = 10.0f;
    float threshold = 0.5f;
    float half_hysteresis = 0.0f;
    float level = 1.0f;
};

struct TriggerLane {
    TriggerLaneSettings settings;
    TriggerLaneLaw law;
    std::uint64_t delay_left = 0;     // samples
    std::uint64_t latched_width = 0;  // samples
    std::uint64_t pulse_left = 0;     // samples
    bool trigger_level = false;
    bool pending = false;    // waiting out a delay
    bool fire_next = false;  // this lane's pulse start triggers the next lane
    bool trigger_connected = false;
};

inline constexpr std::size_t trigger_delay_max_lanes = 32;

// The trigger delay bank: 1..32 lanes turning rising triggers into delayed pulses, delays and
// widths latched in whole samples on arrival. Inputs: 0 reset, 1 enable, per lane trigger,
// delay offset (ms), width offset (ms). Outputs: 0 any busy, 1 any started, per lane level,
// started, busy.
struct TriggerClock {
    std::array<TriggerLane, trigger_delay_max_lanes> lanes{};
    Fixed256 cap;  // rate × 60000 ms
    float sample_rate = 48000.0f;
    std::uint8_t lane_count = 1;
    bool reset_level = false;
    bool reset_connected = false;

    // Rate held to 8000..1536000 (48000 when not finite); `channels` 0 counts as 1, above 32
    // stops the program. Cold.
    static TriggerClock make(float rate, std::uint8_t channels, std::span<const bool> connected) noexcept;
    // Voice reset, or a note start with "Reset bank on note" on: every lane's timers, flags and
    // detector, and the reset detector, cleared.
    void reset() noexcept;
    // Copies the live state into a twin of the same lane count; another count stops with
    // "checkpoint trigger delay shape". Never allocates.
    static void copy_checkpoint(TriggerClock& checkpoint, const TriggerClock& live) noexcept;
};

namespace TriggerDelayAdapter {
// One frame: at least two controls, 2 + 3n inputs and outputs. Audio thread; never allocates.
void render(TriggerClock& clock, std::span<const float> inputs, std::span<const float> controls,
            std::span<float> outputs) noexcept;
}  // namespace TriggerDelayAdapter

}  // namespace velmora::synth::modular
