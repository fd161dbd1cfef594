#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/envelope/mseg_state.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/performance_settings.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/storage/parameter_rows.hpp"
#include "velmora/synth/modular/runtime/wide.hpp"
#include "velmora/synth/sync/voice_laws.hpp"

// What a modular instrument will own, planned from its program before anything is allocated:
// per-voice storage, the parameter rows, the bank and, for checked rendering, the twin and the
// staging store. Cold.
namespace velmora::synth::modular {

class ModularVoice;
struct VoicePlan;
struct PreparedResources;

// The bytes of the staging store's two channels of one staged block.
inline constexpr std::uint64_t staging_store_bytes = 256 * 2 * sizeof(float);

// The parts the instrument's total is composed of, each already summed with checked arithmetic.
struct StorageParts {
    dsp::StorageSize per_voice;
    std::uint64_t voice_count = 1;
    dsp::StorageSize bank;
    dsp::StorageSize matrix;  // one of the two parameter row lists
    dsp::StorageSize lists;   // the host's record and its per-node bookkeeping lists
    dsp::StorageSize store{staging_store_bytes, 1};  // the staging store's record
    bool checked_rendering = false;
};

struct StorageTotals {
    dsp::StorageSize base;
    dsp::StorageSize staging;
    dsp::StorageSize full;
};

struct StorageRecipe {
    float sample_rate = 48000.0f;
    std::uint32_t voice_count = 1;
    MonoSettings voice_mode;
    std::vector<NodeStorageRecipe> node_rows;
    bool graph_return = false;  // the output plan: graph return, else the legacy stereo history
    OutputLayout output_layout;
    std::optional<CarrierPlan> carrier_plan;
    bool mono_glide = false;
    std::vector<MatrixRow> matrix_rows;
    dsp::StorageSize matrix;     // one of the two parameter row lists (`ParameterRows`)
    dsp::StorageSize per_voice;  // exactly what building one voice allocates
    dsp::StorageSize base;
    dsp::StorageSize staging;
    dsp::StorageSize full;
    dsp::StorageSize store;  // the staging store's own record, part of `staging`
    bool needs_checked_rendering = false;

    StorageRecipe();
    StorageRecipe(StorageRecipe&&) noexcept;
    StorageRecipe& operator=(StorageRecipe&&) noexcept;
    ~StorageRecipe();

    // InvalidShape for more than 128 nodes or a node whose stored values are not one per row of
    // its kind's table (or a node no storage row can hold); CapacityOverflow when an amount is
    // not addressable. Polyphony 0 counts as 1, above 64 as 64; a mono voice mode plans one voice.
    static std::expected<StorageRecipe, dsp::StorageError> plan(const ModularProgram& program, float sample_rate,
                                                                std::uint32_t polyphony, const MonoSettings& voice_mode);

    // base = per voice × voices + bank + 2 × matrix + lists; staging = base + the staging store;
    // full = base + staging with checked rendering, else base. Every step is
    // checked: CapacityOverflow.
    static std::expected<StorageTotals, dsp::StorageError> compose(const StorageParts& parts) noexcept;
};

// What a built voice plan holds: its shared record, every list at its capacity, the wide graph
// and the source tables. The plan is built before the reservation and charged at this size.
dsp::StorageSize voice_plan_storage(const VoicePlan& plan) noexcept;

// The voice bank of a modular instrument: its record and the mono record or the pool's voices.
dsp::StorageSize host_bank_size(bool mono, std::uint64_t voices) noexcept;

// The one-pole coefficient of a smoother row: 1 − e^(−1/s), s = max(rate, 1) × max(ms, 0) / 1000
// samples; 1 (a jump) when s is at most 2^−52 (binary64 rows) or 2^−23 (binary32 rows) or not
// finite.
double smoother_coefficient64(double rate, double smoothing_ms) noexcept;
float smoother_coefficient32(float rate, float smoothing_ms) noexcept;

// The random seed of a node in voice `voice`: ((voice × 0x9E3779B9 + 0x9E3779B9) XOR
// (seed_word × 0x85EBCA6B)) OR 1 in 32-bit arithmetic; never 0.
std::uint32_t node_seed(std::uint64_t voice, std::uint32_t seed_word) noexcept;

// Segment i from slots 10 + 3i, 11 + 3i, 12 + 3i, sanitised as the function generator's rows
// are (`SegmentRow::sanitized`). A row too short for `count` segments stops with an index error.
std::vector<envelope::SegmentRow<double>> function_segments(std::span<const double> values, std::size_t count);

}  // namespace velmora::synth::modular
