#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/controls/pitch_delivery.hpp"

namespace velmora::synth::modular {

// Follows its target at a limited rate (mode 0, units per second) or with a time constant (any
// other mode, ms), separately rising and falling, with reset, follow and hold gates. Six
// inputs, six parameters, five outputs: scaled output, output, rising, falling, moving.
// Render thread; never allocates.
struct SlewNode {
    static constexpr std::size_t inputs = 6, parameters = 6, outputs = 5;

    SlewLaw law;

    // Rate not finite: 48000, else held to 1..1536000; controls from parameters 0-2.
    static SlewNode make(float sample_rate, std::uint8_t mode, std::span<const float> parameters) noexcept;

    // The binary32 form and the two binary64 forms (binary32 or binary64 parameters).
    void render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept;
    void render(std::span<const double> in, std::span<const float> p, std::span<double> out) noexcept;
    void render(std::span<const double> in, std::span<const double> p, std::span<double> out) noexcept;

    // `targets` are the parameters' smoother targets; "Reset on note" at 0.5 or more jumps to
    // the target reset value.
    void note_start(std::span<const float> targets) noexcept;
    // Unconditional: controls from parameters 0-2 without inputs, output at the reset value.
    void reset(std::span<const float> parameters) noexcept;
};

}  // namespace velmora::synth::modular
