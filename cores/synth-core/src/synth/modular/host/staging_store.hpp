#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "host_state.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"

namespace velmora::synth::modular {

inline constexpr std::size_t staged_voice_slots = 64;

// What checked rendering carries between its steps: the committed samples of the block, the
// voices' outputs of the frame just attempted, the checkpoint twin and the block's bookkeeping.
// One allocation, made at build or storage admission.
struct StagingStore {
    std::array<float, staged_block_frames> left{};
    std::array<float, staged_block_frames> right{};
    std::array<std::array<float, 2>, staged_voice_slots> voice_frame{};
    std::array<std::uint8_t, staged_voice_slots> voice_marks{};
    TransportState transport_snapshot;
    StagedReport report;
    std::array<std::uint8_t, staged_voice_slots> checkpoint_marks{};
    std::unique_ptr<ModularInstrument::State> twin;  // holds the checkpoint in its bank and transport
    RenderStatistics frame_statistics;        // of the frame just attempted
    NodeFailure frame_failure;                // of the frame just attempted, when it failed
    std::uint64_t frames = 0;                 // requested for the block
    std::uint64_t count = 0;                  // committed so far
    std::optional<std::array<float, 2>> pending;
    bool twin_clock = false;  // clocked program, block not silent: idle voices keep their transport
    bool start_silent = true;
    bool attempted = false;
    bool trace_voices = false;
};

// The bytes and allocations a staging store adds, from the instrument's storage recipe formed
// again: the twin's storage (the owner's base) and the store itself.
std::expected<dsp::StorageSize, dsp::StorageError> staging_storage(const ModularInstrument::State& s);

// Puts a new store with a cold twin into `s`; nothing when it has one.
void prepare_staging(ModularInstrument::State& s);

// A second instrument of the owner's program, voices and rows of the same shape, holding the
// owner's state; stops with "cold twin uses its owner's exact resources" when it cannot adopt it.
std::unique_ptr<ModularInstrument::State> cold_twin(const ModularInstrument::State& owner);

// Refused (false, nothing changed) unless both share the program, the resources and the rate
// and their rows and banks have one shape; then the voices, rows, macros, transport and settings
// of the owner are copied into the twin.
bool adopt_owner_state(ModularInstrument::State& twin, const ModularInstrument::State& owner);

// The voice bank of a built instrument, for assembling its twin.
void assemble_voices(ModularInstrument::State& s);

}  // namespace velmora::synth::modular
