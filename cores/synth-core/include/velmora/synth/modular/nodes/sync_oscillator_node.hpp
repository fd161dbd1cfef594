#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/tuning.hpp"
#include "velmora/synth/sync/sync_laws.hpp"

namespace velmora::synth::modular {

// A leading oscillator whose wraps (or an external trigger) restart, reverse or pull a
// following one. The plain form renders one waveform with nine outputs; the multi-wave form
// renders all four with eleven, its audible oscillator following an inaudible sync clock.
struct SyncOscillatorNode {
    static constexpr std::size_t sync_outputs = 9, multi_wave_outputs = 11;

    bool multi_wave = false;
    SyncVoiceState voice{SyncPhaseState::start(48000.0f), LinearSyncFilter{}};
    synth::Waveform waveform = synth::Waveform::Saw;
    TuningCache first_cache;   // slots 0-2
    TuningCache second_cache;  // slots 7-9
    bool external_sync = false;
    std::uint8_t sync_level = 0;
    std::uint8_t reset_level = 0;
    std::uint8_t pending_free = 0;

    // Rate held to 8000..1536000 (48000 when not finite); at least eleven controls.
    static SyncOscillatorNode make(float rate, bool multi_wave, synth::Waveform waveform, bool cubic_filter,
                                   bool external_sync, std::span<const float> controls) noexcept;

    // Twelve inputs, fifteen controls, nine or eleven outputs.
    void render(std::span<const float> inputs, std::span<const float> controls, std::span<float> outputs) noexcept;
    // Slot 6 at 0.5 or more restarts both phases and leaves the first frame free.
    void note_start(std::span<const float> controls) noexcept;
    // A voice reset restarts unconditionally.
    void reset(std::span<const float> controls) noexcept;

    // Copies everything; a filter law of a different form stops with "checkpoint construction law".
    static void copy_checkpoint(SyncOscillatorNode& checkpoint, const SyncOscillatorNode& live) noexcept;
};

}  // namespace velmora::synth::modular
