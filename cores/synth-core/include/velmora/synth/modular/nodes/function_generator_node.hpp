#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/envelope/mseg_state.hpp"

// The function generator node: its parameters become the engine's configuration and segments
// at every sample (an unchanged value costs one comparison), and nine outputs.
namespace velmora::synth::modular {

namespace function_slot {
inline constexpr std::size_t initial = 0, multiplier = 1, loop_mode = 2, first_loop = 3, last_loop = 4, hold = 5,
                             release = 6, restart = 7, gain = 8, offset = 9, first_segment = 10;
inline constexpr std::size_t inputs = 5, outputs = 9;
}  // namespace function_slot

// Slots 0..7 as the engine's configuration, `multiplier_offset` (input 4) added to slot 1 in
// the precision of Real.
template <class Real>
envelope::MsegConfig<Real> function_config(std::span<const Real> parameters, Real multiplier_offset) noexcept;

struct FunctionGeneratorNode {
    bool binary64 = false;
    envelope::MsegState<float> f32;
    envelope::MsegState<double> f64;
    // The parameter values (and the multiplier offset, last) applied most recently, sized at
    // construction: when a frame's values have the same bits, applying them again would change
    // nothing, so one comparison stands for the whole reapplication.
    std::vector<float> applied32;
    std::vector<double> applied64;

    // Cold: the engine at `rate` with `segments` rows read from the parameters (10 + 3i..).
    // Too few parameters stop the program.
    static FunctionGeneratorNode make(double rate, std::uint8_t segments, bool gated, std::span<const float> parameters);
    static FunctionGeneratorNode make64(double rate, std::uint8_t segments, bool gated,
                                        std::span<const double> parameters);

    // Audio thread, one frame: at least 5 inputs, 10 parameters and 9 outputs (fewer stop
    // the program).
    void render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept;
    void render(std::span<const double> in, std::span<const double> p, std::span<double> out) noexcept;

    // The voice reset and the note start (only when neither the gate nor the trigger input
    // is connected), with the parameters applied first and no multiplier offset.
    void reset(std::span<const float> p) noexcept;
    void reset(std::span<const double> p) noexcept;
    void note_start(std::span<const float> p) noexcept;
    void note_start(std::span<const double> p) noexcept;

    // Copies the live node into its twin of the same precision and segment count (the program
    // stops otherwise). Never allocates.
    static void copy_checkpoint(FunctionGeneratorNode& twin, const FunctionGeneratorNode& live) noexcept;
};

}  // namespace velmora::synth::modular
