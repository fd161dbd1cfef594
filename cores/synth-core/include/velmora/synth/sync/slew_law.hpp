#pragma once

#include <cstdint>

#include "velmora/synth/glide_law.hpp"

namespace velmora::synth {

enum class SlewMode : std::uint8_t { Linear = 0, Exponential = 1 };

// "Linear" or "Exponential".
const char* slew_mode_name(SlewMode mode) noexcept;

struct SlewValues {
    float rise = 0.0f;
    float fall = 0.0f;
    float reset_value = 0.0f;
};

// Each value held to its mode's range, a non-finite one replaced by the mode's default: linear
// rates 0..1e9 (rise 24, fall 36), exponential time constants 0.01..60000 ms (rise 120, fall
// 250); the reset value -1e6..1e6 (0).
SlewValues sanitized_slew_values(SlewMode mode, SlewValues values) noexcept;

// One side's coefficient at `sample_rate`: the linear increment per frame, or the exponential
// law's one-pole coefficient.
double slew_coefficient(SlewMode mode, float value, double sample_rate) noexcept;

// The two-sided slew law of the Slew node and the mono glide. Linear values are rates in units
// per second, exponential values time constants in ms. The owner keeps the current value and
// picks the side. Render thread; never allocates.
struct SlewLaw {
    double rise_coefficient = 0.0;
    float rise_passed = 0.0f;
    double fall_coefficient = 0.0;
    float fall_passed = 0.0f;
    double sample_rate = 48000.0;
    double current = 0.0;
    double compensation = 0.0;
    float rise_applied = 0.0f;
    float fall_applied = 0.0f;
    float reset_value = 0.0f;
    SlewMode mode = SlewMode::Linear;

    // A sample rate that is not finite and positive gives 48000. Both sides computed.
    static SlewLaw create(double sample_rate, SlewMode mode, SlewValues values) noexcept;

    // Sanitises the values; a side's coefficient is recomputed only when its value changed,
    // both (and the compensation cleared) when the mode changed.
    void configure(SlewMode new_mode, SlewValues values) noexcept;

    // The next value from `current` toward `target` with one side's coefficient; the linear law
    // carries its rounding in `compensation` (Kahan).
    static double step(double coefficient, bool exponential, double current, double target,
                       double& compensation) noexcept;

    // One move of `current` toward `target`: rise when at or below it, fall otherwise.
    double advance(double target) noexcept;
};

// What an instrument settings update carries for its glide and reference.
struct GlideSettings {
    struct Pair {
        bool present = false;
        float rise = 0.0f;
        float fall = 0.0f;
    };
    std::uint32_t law = glide_law::off;
    float rise = 0.0f;
    float fall = 0.0f;
    Pair linear;
    Pair exponential;
    bool reference_present = false;
    double reference_hz = 440.0;

    // Rejects out-of-range or non-finite values instead of clamping them.
    static bool is_valid(const GlideSettings& settings) noexcept;
    // Three-way merge over law, rise and fall: the plan's change (base to target) wins, lanes
    // it left alone keep the current value.
    static GlideSettings merge(const GlideSettings& base, const GlideSettings& current,
                               const GlideSettings& target) noexcept;
};

}  // namespace velmora::synth
