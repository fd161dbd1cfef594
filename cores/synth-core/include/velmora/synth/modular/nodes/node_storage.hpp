#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/controls/smoother_storage.hpp"
#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"
#include "velmora/synth/modular/records.hpp"

// The storage plan of one compiled node: which typed state it gets and exactly how many bytes and
// separate allocations its runtime storage takes, so that admission against the synthesis memory
// budget stays exact. Planned once per program build, on the control side.
namespace velmora::synth::modular {

// The typed-state family of a node; the numbers index the dispatchers' family table.
enum class StateFamily : std::uint8_t {
    Oscillator = 0,
    SyncOscillator = 1,
    MultiWaveOscillator = 2,
    Wavefolder = 3,
    CombResonator = 4,
    FmOperator = 5,
    FmOperatorWide = 6,
    Additive = 7,
    Wavetable = 8,
    Lfo = 9,
    Envelope = 10,
    Filter = 11,
    StateVariableFilter = 12,
    LadderFilter = 13,
    LadderFilterWide = 14,
    StateVariableFilterWide = 15,
    FilterBank = 16,
    Noise = 17,
    ColouredNoise = 18,
    SampleHold = 19,
    SampleHoldBank = 20,
    Slew = 21,
    StepSequencer = 22,
    MusicalClock = 23,
    SequentialSwitch = 24,
    ControlSequencer = 25,
    TriggerDelay = 26,
    UnitDelay = 27,
    WideValue = 28,
    Utility = 29,
    ContourEnvelope = 30,
    FunctionGenerator = 31,
    FunctionGeneratorWide = 32,
    SpectralMorph = 33,
    SamplePlayer = 34,
    Granular = 35,
    Unison = 36,
};
inline constexpr std::size_t state_family_count = 37;

// The compiled node as the storage plan reads it: its kind, its law bytes and the facts of the
// program around it.
struct CompiledNode {
    NodeKind kind;
    OscillatorNumerics source_law = OscillatorNumerics::LegacyPoint;
    SignalPrecision fm_law = SignalPrecision::Original;
    SignalLaw signal_law = SignalLaw::LegacyF32;
    ParameterLaw parameter_law = ParameterLaw::LegacyF32;
    bool filter_binary64 = false;
    bool function_binary64 = false;
    std::uint8_t tier = 0;  // Oscillator tier 0..3
    std::uint8_t lfo_variant = 0;
    std::uint8_t envelope_variant = 0;
    std::uint8_t clock_variant = 0;
    std::optional<std::uint32_t> asset;  // index of the bound asset, if any
    bool wide_values = false;            // binary64 control storage with binary64 targets
    bool cubic_sync = false;             // sync oscillators: the cubic sync-law form
    std::uint8_t inputs = 0;
    std::uint8_t outputs = 1;
    bool external_clock = false;  // `StepSequencer`: input 0 is the step clock
    // The modulation routes onto the node's parameters: one expression per route, the slots
    // they target, and whether the binary64 path sums them with the exact law.
    std::uint32_t modulation_routes = 0;
    std::uint32_t modulation_targets = 0;
    bool modulation_exact = false;
};

struct NodeStorageRecipe {
    NodeKind kind;
    OscillatorNumerics source_law = OscillatorNumerics::LegacyPoint;
    SignalPrecision fm_law = SignalPrecision::Original;
    SignalLaw signal_law = SignalLaw::LegacyF32;
    ParameterLaw parameter_law = ParameterLaw::LegacyF32;
    StateFamily family = StateFamily::Utility;
    std::uint8_t variant = 0;
    std::uint8_t secondary = 0;
    std::uint32_t parameter_count = 0;
    std::uint8_t smoother_form = 0;  // 0 binary32, 1 binary64, 2 binary64 with binary64 targets
    std::uint32_t binary32_value_count = 0;
    std::uint32_t active_set_words = 0;  // group words beyond the first
    std::uint32_t modulation_routes = 0;
    ModulationStorage modulation;  // what the node's modulation overlay holds
    std::uint64_t modulation_bytes = 0;
    std::uint64_t modulation_allocations = 0;
    std::uint32_t item_count = 0;
    std::optional<std::uint32_t> resource_index;
    std::uint64_t comb_capacity = 0;
    std::uint64_t state_allocations = 0;
    std::uint64_t state_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_allocations = 0;

    // InvalidShape for a node the program cannot hold, CapacityOverflow when its sizes do not add
    // up in 64 bits.
    static std::expected<NodeStorageRecipe, dsp::StorageError> plan(const CompiledNode& node, float sample_rate,
                                                                    ValuePrecision control_precision);

    dsp::StorageSize total() const { return {total_bytes, total_allocations}; }
};

// Sizes of the storage lists the recipe counts, one place for the plan and the initialisation.
namespace storage_sizes {
// One smoother row per slot, by the recipe's smoother form: the rows the catalog holds.
inline constexpr std::uint64_t smoother_entry_bytes[3] = {sizeof(SmootherRow32), sizeof(SmootherRow64),
                                                          sizeof(SmootherRowCompensated)};
}  // namespace storage_sizes

}  // namespace velmora::synth::modular
