#pragma once

#include <array>
#include <cstddef>

namespace velmora::spectrum {

// Sums, norms and weights at most this (2^-23) count as empty.
inline constexpr float empty_level = 1.1920929e-7f;

// One value per pitch class in the order C, C#, D, ..., B.
struct PitchClassVector {
    std::array<float, 12> bins{};

    float& operator[](std::size_t pitch_class) { return bins[pitch_class]; }
    float operator[](std::size_t pitch_class) const { return bins[pitch_class]; }

    // Bins divided by their sum (summed in order from -0.0); unchanged when the sum is at most
    // empty_level, so a silent vector stays all zeros.
    PitchClassVector normalized() const;

    friend bool operator==(const PitchClassVector&, const PitchClassVector&) = default;
};

}  // namespace velmora::spectrum
