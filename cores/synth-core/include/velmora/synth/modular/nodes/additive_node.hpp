#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::modular {

// Control slots of the partial bank: seven shared, then fourteen per partial.
namespace partial_slot {
inline constexpr std::size_t level = 3, index = 4, start_phase = 5, restart = 6, shared = 7;
inline constexpr std::size_t ratio = 0, signed_level = 1, phase_offset = 2, amount = 3, delay = 4, attack = 5, hold = 6,
                             decay = 7, sustain = 8, release = 9, attack_curve = 10, decay_curve = 11,
                             release_curve = 12, reset = 13, per_partial = 14;
}

// Times in ms, sustain 0..1, curvatures -8..8.
struct PartialEnvelopeSettings {
    float delay = 0.0f, attack = 5.0f, hold = 0.0f, decay = 150.0f, sustain = 0.7f, release = 250.0f;
    float attack_curve = 0.0f, decay_curve = 0.0f, release_curve = 0.0f;

    // Non-finite fields take the defaults above (curvatures 0), then their ranges.
    static PartialEnvelopeSettings sanitize(const PartialEnvelopeSettings& raw) noexcept;
    // The nine settings of one partial's fourteen controls, as given.
    static PartialEnvelopeSettings read(std::span<const float> partial) noexcept;
    friend bool operator==(const PartialEnvelopeSettings&, const PartialEnvelopeSettings&) = default;
};

// A gated delay-attack-hold-decay-sustain-release envelope whose curved stages step the
// position x' = x + (o·x + r) with a compensated sum: x runs (e^(c·i/N) − 1) / (e^c − 1).
struct PartialEnvelope {
    enum Stage : std::uint8_t { Idle = 0, Delay = 1, Attack = 2, Hold = 3, Decay = 4, Sustain = 5, Release = 6 };

    float rate = 48000.0f;  // 8000..1536000, 48000 when not finite
    double level = 0.0;
    std::uint8_t stage = Idle;
    std::uint32_t elapsed = 0, length = 0;
    double start = 0.0, target = 0.0;
    double x = 0.0, compensation = 0.0;
    double o = 0.0, r = 0.0;
    PartialEnvelopeSettings settings;

    void set_rate(float sample_rate) noexcept;
    // Sanitises and stores; a change to the running stage's time, target or curvature plans
    // it again with its elapsed samples kept.
    void update(const PartialEnvelopeSettings& raw) noexcept;
    void gate_on(bool reset_level) noexcept;
    void gate_off() noexcept;
    // Passes finished stages (a stage of length 0 at once), then takes one step.
    void advance() noexcept;
    void enter(std::uint8_t next) noexcept;
    void plan() noexcept;
    void clear() noexcept;
};

struct PartialRecord {
    double phase = 0.0;  // cycles, 0..1
    PartialEnvelope envelope;
    std::uint8_t gate = 0;
};

struct PartialBank {
    static constexpr std::size_t most = 64;
    std::array<PartialRecord, most> partials{};
    std::uint8_t count = 1;
    TuningCache cache;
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
    // The Nyquist fade for an increment of |u| cycles per sample.
    static double nyquist_fade(double u) noexcept;
};

}  // namespace velmora::synth::modular
