#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/tuning.hpp"
#include "velmora/synth/modular/runtime/contour_law.hpp"

namespace velmora::synth::modular {

// Control slots of the partial bank: seven shared, then fourteen per partial.
namespace partial_slot {
inline constexpr std::size_t level = 3, index = 4, start_phase = 5, restart = 6, shared = 7;
inline constexpr std::size_t ratio = 0, signed_level = 1, phase_offset = 2, amount = 3, delay = 4, attack = 5, hold = 6,
                             decay = 7, sustain = 8, release = 9, attack_curve = 10, decay_curve = 11,
                             release_curve = 12, reset = 13, per_partial = 14;
}

struct PartialRecord {
    double phase = 0.0;  // cycles, 0..1
    ContourLaw envelope;
    std::uint8_t gate = 0;
};

struct PartialBank {
    static constexpr std::size_t most = 64;
    std::array<PartialRecord, most> partials{};
    std::uint8_t count = 1;
    TuningCache cache;
    PartialCurveCache curves;
    // `PartialAdapter::copy_checkpoint`.
    static void copy_checkpoint(PartialBank& checkpoint, const PartialBank& live) noexcept;
};

// 1 to 64 sine partials of a common fundamental, each with its own signed level, phase offset
// and gated envelope, faded out between 0.40 and 0.45 of the rate. Five inputs (base Hz,
// semitones, Hz offset, phase-modulation signal, gate). Render thread; never allocates.
struct PartialAdapter {
    // `partial_controls` are the fourteen-row groups after the shared controls.
    static PartialBank make(std::uint8_t count, std::span<const float> partial_controls, float rate) noexcept;
    static float render(PartialBank& bank, std::span<const float> inputs, std::span<const float> controls, float rate,
                        bool envelope_controls_changed) noexcept;
    // Phases restart when "Restart phase on note" is set; envelopes start as on a rising gate
    // unless the gate input is routed.
    static void note_start(PartialBank& bank, std::span<const float> controls, bool gate_routed) noexcept;
    static void reset_phases(PartialBank& bank, std::span<const float> controls) noexcept;
    static void copy_checkpoint(PartialBank& checkpoint, const PartialBank& live) noexcept;
    // The nine envelope settings of one partial's fourteen controls, as given.
    static EnvelopeSettings envelope_settings(std::span<const float> partial) noexcept;
    // One sample of a partial's envelope from its fourteen controls: settings when flagged, gate
    // edges, the step; the gain level × amount + (1 − amount).
    static double envelope_gain(PartialCurveCache& curves, ContourLaw& envelope, std::uint8_t& gate_flag, bool gate,
                                bool settings_changed, std::span<const float> partial) noexcept;
    // The Nyquist fade for an increment of |u| cycles per sample.
    static double nyquist_fade(double u) noexcept;
};

}  // namespace velmora::synth::modular
