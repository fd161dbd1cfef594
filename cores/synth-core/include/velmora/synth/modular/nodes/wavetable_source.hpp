#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/modular/nodes/tuning.hpp"

// The point-sampled wavetable node: single-cycle frames read along a running phase, with the
// band-limited level chosen from the frequency and a cross-fade towards the next level.
namespace velmora::synth::modular {

struct WavetableLevel {
    std::vector<std::vector<float>> frames;  // each a power-of-two length, never empty
    std::uint64_t harmonics = 0;
};

// Levels from most to fewest harmonics; at least one.
struct WavetableBank {
    std::vector<WavetableLevel> levels;

    // Catmull-Rom read of the frames around `position` (0..1 across the frames, non-finite as
    // 0), blended linearly between the two neighbouring frames.
    static float lookup(std::span<const std::vector<float>> frames, double phase, float position) noexcept;
    // The first level whose harmonics stay at or below 0.45 × rate at |hz|, else the last.
    std::size_t level_for(double abs_hz, float rate) const noexcept;
    // The weight of the next level at |hz| on level i: 0 at the previous level's limit (half of
    // level 0's own limit for level 0), 1 at level i's limit.
    double crossfade(std::size_t level, double abs_hz, float rate) const noexcept;
};

// Control slots of the wavetable node (after the tuning triple).
namespace wavetable_slot {
inline constexpr std::size_t level = 3, position = 4, start_phase = 5, restart = 6, index = 7, count = 8;
}

struct WavetableSource {
    std::shared_ptr<const WavetableBank> bank;
    double phase = 0.0;  // cycles, 0..1
    TuningCache cache;

    // Point numerics only; Reconstructed20 stops with its compiler text, and the moment form
    // is not part of this build.
    static WavetableSource prepare(std::shared_ptr<const WavetableBank> bank, float start_phase, std::uint8_t numerics);
    // Inputs: base Hz, semitones, Hz offset, phase modulation, frame position.
    float render(std::span<const float> inputs, std::span<const float> controls, float rate) noexcept;
    void reset_phase(float start_phase) noexcept;
    static void copy_checkpoint(WavetableSource& checkpoint, const WavetableSource& live) noexcept;
};

}  // namespace velmora::synth::modular
