#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/comb/comb_design.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"
#include "velmora/synth/sync/voice_laws.hpp"

namespace velmora::synth::modular {

// A tuned feedback delay loop excited by its audio input: a ring of binary64 samples read at a
// linearly interpolated delay, a one-pole damping filter and a feedback gain set directly or
// from a decay time. Nine inputs, nine controls, ten outputs. The ring is allocated once when
// the node is built; rendering never allocates.
struct CombNode {
    static constexpr std::size_t inputs = 9, controls = 9, outputs = 10;

    // Non-finite values give 0; finite ones clamp to the 32-bit range and round to nearest.
    static std::array<float, 10> narrow_parameters(const std::array<double, 10>& values) noexcept;

    TuningCache cache;
    CombState comb;  // layout, ring, write index, fill count, sanitised law, mode
    double damping_state = 0.0;
    CombDesign design;
    std::uint8_t clear_level = 0;
    // Bits of controls 0-7 and inputs 1-7 the law came from; at first a NaN pattern no
    // arithmetic produces.
    std::array<std::uint32_t, 15> law_key{};

    // Cold. `prepared` is the layout the program's storage was built with; a missing one, or
    // one other than `planned`, stops the program.
    static CombNode make(const CombLayout* prepared, const CombLayout& planned, CombMode mode);

    // The requested law from the controls and inputs; designs the loop again when it changed.
    void prepare(std::span<const float> in, std::span<const float> c) noexcept;
    void render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept;
    // "Clear resonance on note" (control 8) at 0.5 or more empties the loop.
    void note_start(std::span<const float> controls) noexcept;
    void reset() noexcept;

    // Copies every field and the ring's samples in use; rings of another capacity stop the
    // program.
    static void copy_checkpoint(CombNode& checkpoint, const CombNode& live) noexcept;
};

}  // namespace velmora::synth::modular
