#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/modular/nodes/tuning.hpp"
#include "velmora/synth/modular/runtime/contour_law.hpp"

// The spectral morph node: sine partials whose ratios and amplitudes are read between two frames
// of a spectral bank, each partial with its own gated contour envelope.
namespace velmora::synth::modular {

// One partial of a bank frame: the rectangular pair, or amplitude and phase.
struct SpectralPartialRecord {
    double sine = 0.0;
    double cosine = 0.0;
    float ratio = 1.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;  // cycles
};

// Shared, read-only. Every frame should hold at least `partials` records.
struct SpectralBank {
    std::vector<std::vector<SpectralPartialRecord>> frames;
    std::size_t partials = 0;
    bool rectangular = false;  // the sine and cosine pair, else amplitude and phase
};

struct SpectralPartialState {
    double phase = 0.0;  // cycles, 0..1
    ContourLaw envelope;
    std::uint8_t gate = 0;
};

struct SpectralMorphState {
    std::uint32_t restart_pending = 1;
    float start_phase = 0.0f;
    std::vector<SpectralPartialState> partials;
    TuningCache tuning;
    std::shared_ptr<const SpectralBank> bank;
    bool rectangular = false;
    PartialCurveCache curves;

    // Cold: `count` partials idle at the rate, their settings from the per-partial controls.
    static SpectralMorphState make(std::shared_ptr<const SpectralBank> bank, std::size_t count,
                                   std::span<const float> controls, float sample_rate);
    // The voice reset: the restart pending from phase 0, every partial idle at phase 0 with its
    // settings read again from the controls. Never allocates.
    void reset(std::span<const float> controls, float sample_rate) noexcept;
};

struct SpectralAdapter {
    static constexpr std::size_t inputs = 6, shared_controls = 11;
    // Audio thread, one sample. Fewer inputs or controls stop the program; partial controls
    // past the frames' partials stop it with "compiled spectral bank matches partial controls".
    static float render(SpectralMorphState& state, std::span<const float> inputs, std::span<const float> controls,
                        float sample_rate, bool settings_changed) noexcept;
    // Morph and scan position in 0..1 for the controls and the morph input.
    static double position(std::span<const float> controls, float morph_input) noexcept;
};

}  // namespace velmora::synth::modular
