#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::modular {

// Control slots of the FM operator (after the tuning triple).
namespace fm_slot {
inline constexpr std::size_t level = 3, index = 4, start_phase = 5, restart = 6, count = 7;
}

// How the operator samples its phase-modulated sine: point sampling, or the 20-term
// reconstruction of the phase-reconstruction source.
enum class FmNumerics : std::uint8_t { LegacyPoint = 0, Reconstructed20 = 1 };

// The native binary64 FM operator: phase, frequency and output in 64 bits. Inputs: base Hz,
// semitones, Hz offset, phase-modulation signal. Render thread; never allocates.
struct Fm64Source {
    FmNumerics numerics = FmNumerics::LegacyPoint;
    double phase = 0.0;  // cycles, 0..1
    Binary64Tuning cache;
    float rate = 48000.0f;

    PlantSlot plant;  // present under Reconstructed20

    // The numerics byte of the compiled node; Reconstructed20 needs the patch's source tables,
    // Moment20 is never granted: both stop the program otherwise.
    static Fm64Source make(float rate, double start_phase, std::uint8_t numerics, SourceTablesRef tables = {});
    double render(std::span<const double> inputs, std::span<const double> controls) noexcept;
    // "Restart phase on note" at 0.5 or more: the phase from "Note start phase".
    void note_start(std::span<const double> controls) noexcept;
    void reset_phase(double start_phase) noexcept;
    static void copy_checkpoint(Fm64Source& checkpoint, const Fm64Source& live) noexcept;
};

// The single-precision FM operator (arithmetic law "Original"): the 32-bit tuning law and
// limit, no replacement of non-finite frequencies, a 64-bit phase.
struct FmSource {
    FmNumerics numerics = FmNumerics::LegacyPoint;
    double phase = 0.0;
    TuningCache cache;

    PlantSlot plant;  // present under Reconstructed20

    static FmSource make(float start_phase, std::uint8_t numerics, SourceTablesRef tables = {}, float rate = 48000.0f);
    float render(std::span<const float> inputs, std::span<const float> controls, float rate) noexcept;
    void note_start(std::span<const float> controls) noexcept;
    void reset_phase(float start_phase) noexcept;
    // Both built with the same numerics, else "checkpoint construction source law". Never allocates.
    static void copy_checkpoint(FmSource& checkpoint, const FmSource& live) noexcept;
};

}  // namespace velmora::synth::modular
