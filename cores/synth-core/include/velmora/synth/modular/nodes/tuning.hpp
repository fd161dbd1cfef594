#pragma once

#include <cstdint>
#include <span>

namespace velmora::synth::modular {

// The last clamped semitone value (by its bits) and its ratio. The new key is a NaN pattern no
// computation produces, so the first evaluation always computes.
struct TuningCache {
    std::uint32_t key = 0xFFFFFFFFu;
    float ratio = 0.0f;
};

namespace tuning {
// Hz from inputs (base Hz, semitones, Hz offset) and controls (ratio, transpose, cents).
float pitch_ratio(TuningCache& cache, std::span<const float> inputs, std::span<const float> controls) noexcept;
// The same law with its own cache for a second tuned oscillator: slots and inputs given.
float pitch_ratio_at(TuningCache& cache, float base_hz, float semitones, float offset_hz, float ratio,
                     float transpose, float cents) noexcept;
}  // namespace tuning

// The double-precision tuning law; it caches the octave value after the division.
struct Binary64Tuning {
    std::uint64_t key = ~std::uint64_t{0};
    double ratio = 0.0;

    double frequency(std::span<const double> inputs, std::span<const double> controls) noexcept;
    double frequency(std::span<const double> inputs, std::span<const float> controls) noexcept;
    double frequency(std::span<const float> inputs, std::span<const float> controls) noexcept;
};

}  // namespace velmora::synth::modular
