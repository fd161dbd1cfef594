#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/synth/instrument/contract/work_profile.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"
#include "velmora/synth/modular/performance_settings.hpp"

// A modular program as the host reads it: immutable once built, shared by the instrument, its
// voices and their checkpoint twins.
namespace velmora::synth::modular {

inline constexpr std::size_t max_program_nodes = 128;
inline constexpr std::uint64_t macro_slot_count = 8;
inline constexpr std::size_t max_program_templates = 16;

// The strong count kept with a program: how many handles its users hold (the instrument, a mono
// bank, a checkpoint twin, the factory while it builds). Taken by compare-and-swap; a copy of a
// program starts its own count at 0.
struct SharedProgramCount {
    mutable std::atomic<std::int64_t> strong{0};

    SharedProgramCount() = default;
    SharedProgramCount(const SharedProgramCount&) noexcept {}
    SharedProgramCount& operator=(const SharedProgramCount&) noexcept { return *this; }

    // False, the count unchanged, when it is already at 2^63 - 1.
    bool take() const noexcept;
    void give_back() const noexcept;
};

// One term of a modulation route: amount × output `output` of node `source` (an index into
// the program's nodes) + offset.
struct ModulationTerm {
    std::uint64_t source = 0;
    std::uint8_t output = 0;
    ParameterValue amount = ParameterValue::binary32(1.0f);
    ParameterValue offset = ParameterValue::binary32(0.0f);
};

// A signal sum of the voice routed onto parameters of a node: each of the slots
// first_slot .. first_slot + slots - 1 takes, every frame, its smoothed value plus the sum of the
// terms, clamped to the parameter's range. A route over several slots shares one sum.
struct ModulationRoute {
    std::uint64_t first_slot = 0;
    std::uint64_t slots = 1;
    std::vector<ModulationTerm> terms;  // none: the sum is -0, which leaves the slots alone
};

struct ProgramNode {
    NodeId id;
    NodeKind kind;
    std::vector<ParameterValue> values;  // one per row of the kind's table, in the parameter precision
    std::uint8_t outputs = 1;
    OscillatorNumerics numerics = OscillatorNumerics::LegacyPoint;
    // `SyncOscillator` and `MultiWaveOscillator` only: the cubic B-spline sync filter in place
    // of the linear one.
    bool cubic_sync = false;
    // `Oscillator` only: its numeric tier 0..3; in a binary64 program tiers 2 and 3 render in
    // binary64, tier 3 from binary64 start phases.
    std::uint8_t tier = 0;
    // `StateVariableFilter` and `LadderFilter` only, binary64 signals only: binary64 arithmetic.
    bool filter_binary64 = false;
    // `FunctionGenerator` only, binary64 signals only: binary64 segments and state.
    bool function_binary64 = false;
    // The routes onto this node's parameters; no slot is a target twice.
    std::vector<ModulationRoute> modulation;
    // Binary64 signals and parameters only: the routes sum with the exact offset law.
    bool exact_modulation = false;
    // Binary64 parameters only: compensated binary64 smoothers with binary64 targets.
    bool wide_values = false;
    // `Lfo` only: 1 keeps the phase as a binary64 pair.
    std::uint8_t lfo_variant = 0;
    // `Envelope` only: 1 runs the envelope law in its binary64 form.
    std::uint8_t envelope_variant = 0;
    // `MusicalClock` only: 1 gives the sine and cosine of the phase on outputs 2 and 3.
    std::uint8_t clock_variant = 0;
    // `StepSequencer` only: input 0 is the step clock in place of the internal one.
    bool external_clock = false;
};

// A signal route between nodes, by node index.
struct ProgramEdge {
    std::uint64_t from = 0;
    std::uint8_t output = 0;
    std::uint64_t to = 0;
    std::uint8_t input = 0;
    ParameterValue amount = ParameterValue::binary32(1.0f);
};

struct ProgramMapping {
    std::uint32_t id = 0;
    MappingValue default_value;
    std::uint64_t macro_slot = 0;  // below 8
    std::vector<MacroRoute> targets;
};

// How a voice's output stage returns to the output rate. A graph-return layout (required when
// any source uses reconstructed numerics) sizes the gain history; the legacy stereo history
// reads the tap count. The delay, in 1/32 internal samples, enters the latency.
struct OutputLayout {
    bool graph_return = false;
    std::uint32_t history_or_taps = 0;
    std::uint32_t second_length = 0;
    std::uint32_t delay = 0;
    friend bool operator==(const OutputLayout&, const OutputLayout&) = default;
};

// Where a mapping target lives: the node's index in the program and the parameter's slot.
struct ParameterLookup {
    bool found = false;
    std::size_t node_index = 0;
    std::size_t slot = 0;
    friend bool operator==(const ParameterLookup&, const ParameterLookup&) = default;
};

struct ModularProgram {
    std::vector<ProgramNode> nodes;  // ascending node ids
    std::vector<ProgramEdge> edges;
    std::vector<ProgramMapping> mappings;  // ascending mapping ids
    MonoSettings voice_mode;  // glide laws 0..2 make the program mono
    ValuePrecision signal_precision = ValuePrecision::Binary32;
    ValuePrecision parameter_precision = ValuePrecision::Binary32;
    ValuePrecision macro_precision = ValuePrecision::Binary32;
    std::uint8_t oversampling = 0;  // internal rate factor 1, 2 or 4
    std::optional<OutputLayout> output_layout;
    std::array<double, 128> key_table{};  // a key above 0 is playable
    double reference_hz = 440.0;
    TuningSettings tuning;
    std::optional<RememberedSettings> remembered;
    VoiceEnvelopeSettings envelope;
    // The program's descriptor for the engine: what one sounding voice costs, kept with the
    // track and handed back unchanged (the instrument's `work_profile`); the program author's.
    std::optional<WorkProfile> engine_descriptor;
    SharedProgramCount handles;

    bool polyphonic() const { return voice_mode.polyphonic(); }
    // Internal rate factor 1, 2 or 4.
    std::uint32_t rate_factor() const { return 1u << (oversampling > 2 ? 2 : oversampling); }
    // Output latency in frames: the oversampling mode's own plus the output layout's delay.
    float latency_frames() const;
    // The first shape fault the host would stop on, as a sentence naming the place.
    static std::expected<void, std::string> check_shape(const ModularProgram& program);
    // The node by a binary search of the ids (compared as signed 32-bit values), then the slot
    // of (role, index) in its kind's table; not found when either is missing.
    static ParameterLookup find_parameter(const ModularProgram& program, std::int32_t node_id, std::uint8_t role,
                                          std::uint8_t index);
};

// One counted handle of a program: taking it when the program's count is at its maximum stops
// with "shared strong-reference count overflow"; dropping it gives the count back.
class ProgramReference {
public:
    ProgramReference() = default;
    explicit ProgramReference(const ModularProgram& program);
    ProgramReference(ProgramReference&& other) noexcept : program_(std::exchange(other.program_, nullptr)) {}
    ProgramReference& operator=(ProgramReference&& other) noexcept;
    ProgramReference(const ProgramReference&) = delete;
    ProgramReference& operator=(const ProgramReference&) = delete;
    ~ProgramReference();

    const ModularProgram* program() const noexcept { return program_; }

private:
    const ModularProgram* program_ = nullptr;
};

}  // namespace velmora::synth::modular
