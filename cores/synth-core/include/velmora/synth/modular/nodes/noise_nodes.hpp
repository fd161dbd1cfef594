#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/noise/noise_spectrum.hpp"

namespace velmora::synth::modular {

// Plain white noise from a 32-bit xorshift word (shifts 13, 17, 5), 24-bit resolution, scaled
// by "Level". The seed is the voice's odd noise seed, so the word never becomes 0.
struct WhiteNoiseNode {
    std::uint32_t word = 1;
    std::uint32_t seed = 1;

    static WhiteNoiseNode make(std::uint32_t seed) noexcept { return {seed, seed}; }
    // A value in [-1, 1) times the level. Render thread; never allocates.
    float render(float level) noexcept;
    // Note starts run on; a voice reset starts the sequence again.
    void reset() noexcept { word = seed; }
};

// White noise from xoshiro256++ coloured by a spectral-slope cascade: first-order shelving
// sections (bilinear) or second-order sections tuned in physical Hz. Eight parameters, six
// inputs, three outputs: levelled coloured noise, coloured noise, white noise. The sequence
// restarts from the salt and "Note-start seed" on a rising gate (input 0).
struct ColouredNoiseNode {
    static constexpr std::size_t parameters = 8, inputs = 6, outputs = 3;

    noise::NoiseSource source;
    std::uint32_t salt = 1;
    std::uint8_t gate = 0;

    // Cold: builds the colouring at `sample_rate` with `mode_byte` sections (0 counts as 1,
    // above 32 as 32) from the parameters with zero inputs, then seeds.
    static ColouredNoiseNode make(float sample_rate, std::uint8_t mode_byte, bool physical,
                                  std::span<const float> parameters, std::uint32_t salt);

    // The colouring request from parameters 1-4 and inputs 1-4.
    static noise::NoiseSpectrumParams request(std::span<const float> p, std::span<const float> in) noexcept;

    // One sample. Render thread; never allocates.
    void render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept;
    // `targets` are the parameters' smoother targets: "Restart history on note" at 0.5 or more
    // seeds again from the target seed.
    void note_start(std::span<const float> targets) noexcept;
    // Unconditional: the colouring from the parameters with zero inputs, seeded again.
    void reset(std::span<const float> parameters) noexcept;

private:
    void restart(float seed_value) noexcept;
};

}  // namespace velmora::synth::modular
