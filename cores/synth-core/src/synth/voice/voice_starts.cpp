/*
 * Derives the starting values of a sampler or subtractive voice from key, cents and velocity.
 * Non-finite cents, velocity or tuning count as zero.
 */
#include "velmora/synth/voice/voice_starts.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth {

namespace {

float finite_or_zero(float value) noexcept { return std::isfinite(value) ? value : 0.0f; }

float pitch_of(std::uint8_t key, float cents) noexcept {
    return static_cast<float>(key) + finite_or_zero(cents) / 100.0f;
}

}  // namespace

SamplerStart sampler_start(std::uint8_t key, float cents, float velocity, double source_rate_ratio,
                           std::uint8_t root_key, float tune_cents) noexcept {
    SamplerStart start;
    start.pitch = pitch_of(key, cents);
    const float v = finite_or_zero(velocity);
    // Squared below full scale, so 0.5 gives 0.25; negatives give 0.
    start.amplitude = v > 1.0f ? 1.0f : std::max(v, 0.0f) * std::max(v, 0.0f);
    // Only the exponent uses the clamped pitch; start.pitch keeps the full value.
    const double playback = std::clamp(static_cast<double>(start.pitch), -150.0, 150.0);
    const double tune = std::clamp(static_cast<double>(finite_or_zero(tune_cents)), -9600.0, 9600.0);
    // Key 72 on root 60 without cents or tuning gives 2^(12/12), twice source_rate_ratio.
    start.increment =
        source_rate_ratio * std::exp2((playback - static_cast<double>(root_key)) / 12.0) * std::exp2(tune / 1200.0);
    return start;
}

SubtractiveStart subtractive_start(std::uint8_t key, float cents, float velocity) noexcept {
    SubtractiveStart start;
    start.pitch = pitch_of(key, cents);
    start.velocity = std::clamp(finite_or_zero(velocity), 0.0f, 1.0f);
    start.velocity_gain = start.velocity * start.velocity;
    return start;
}

}  // namespace velmora::synth
