#pragma once

#include <bit>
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

// The ratio 2^(s/12) of a clamped semitone value the cache does not hold, stored as its pair.
float refresh_ratio(TuningCache& cache, float semitones) noexcept;

// The same law with its own cache for a second tuned oscillator: slots and inputs given. Inline:
// an oscillator runs it every sample, and a held pitch costs a few operations and no power.
inline float pitch_ratio_at(TuningCache& cache, float base_hz, float semitones, float offset_hz, float ratio,
                            float transpose, float cents) noexcept {
    float s = (cents / 100.0f + transpose) + semitones;
    // Held to ±192 semitones; a NaN stays a NaN.
    if (s == s) s = s > 192.0f ? 192.0f : (s < -192.0f ? -192.0f : s);
    const float octaves = std::bit_cast<std::uint32_t>(s) == cache.key ? cache.ratio : refresh_ratio(cache, s);
    return offset_hz + (base_hz * ratio) * octaves;
}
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
