#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/synth/modular/parameter_role.hpp"
#include "velmora/synth/modular/parameter_value.hpp"
#include "velmora/synth/comb_mode.hpp"

namespace velmora::synth::modular {

struct WideKindRecord;

// The kind byte of a node; the numbers are part of the patch format.
enum class NodeDiscriminant : std::uint8_t {
    Performance = 0,
    Oscillator = 1,
    SyncOscillator = 2,
    MultiWaveOscillator = 3,
    Wavefolder = 4,
    CombResonator = 5,
    Unison = 6,
    FmOperator = 7,
    Additive = 8,
    Wavetable = 9,
    Lfo = 10,
    Envelope = 11,
    Filter = 12,
    StateVariableFilter = 13,
    LadderFilter = 14,
    FilterBank = 15,
    Mixer = 16,
    Vca = 17,
    Math = 18,
    Noise = 19,
    ColoredNoise = 20,
    PhysicalNoise = 21,
    SampleHold = 22,
    SampleHoldBank = 23,
    TriggerDelay = 24,
    Slew = 25,
    StepSequencer = 26,
    MusicalClock = 27,
    SequentialSwitch = 28,
    ControlSequencer = 29,
    UnitDelay = 30,
    Constant = 31,
    Output = 32,
    ContourEnvelope = 33,
    FunctionGenerator = 34,
    SpectralMorph = 35,
    SamplePlayer = 36,
    Granular = 37,
};
inline constexpr std::size_t node_discriminant_count = 38;

// The variant's name as written in code and diagnostics ("Unison"); "" for an unlisted byte.
std::string_view node_kind_name(std::uint8_t discriminant);

enum class Waveform : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };
using synth::CombMode;
enum class LfoShape : std::uint8_t { Sine = 0, Triangle = 1 };
enum class FilterMode : std::uint8_t { Lowpass = 0, Bandpass = 1, Highpass = 2 };
enum class LadderMode : std::uint8_t { Lowpass = 0, Highpass = 1 };
enum class MathOperation : std::uint8_t { Add = 0, Subtract = 1, Multiply = 2, Minimum = 3, Maximum = 4, Absolute = 5, Clamp = 6 };
enum class SlewMode : std::uint8_t { Linear = 0, Exponential = 1 };
enum class FunctionMode : std::uint8_t { OneShot = 0, Gated = 1 };
enum class MorphInterpolation : std::uint8_t { Polar = 0, Cartesian = 1 };

// Precision of a node's signal path and of its control storage (two types, one set of values).
enum class SignalLaw : std::uint8_t { LegacyF32 = 0, Binary64 = 1 };
enum class ParameterLaw : std::uint8_t { LegacyF32 = 0, Binary64 = 1 };
// FM arithmetic of FM sources.
enum class SignalPrecision : std::uint8_t { Original = 0, Binary64 = 1 };
// How an oscillator source is sampled: at points, by 20-term reconstruction, by 20 moments.
enum class OscillatorNumerics : std::uint8_t { LegacyPoint = 0, Reconstructed20 = 1, Moment20 = 2 };

// 32-bit identifiers, one distinct type each; printed as "SampleId(7)".
template <typename Tag>
struct Identifier {
    std::uint32_t value = 0;
    friend constexpr bool operator==(Identifier, Identifier) = default;
    friend constexpr auto operator<=>(Identifier, Identifier) = default;
};
struct NodeIdTag { static constexpr std::string_view name = "NodeId"; };
struct SampleIdTag { static constexpr std::string_view name = "SampleId"; };
struct SpectrumIdTag { static constexpr std::string_view name = "SpectrumId"; };
struct WavetableIdTag { static constexpr std::string_view name = "WavetableId"; };
using NodeId = Identifier<NodeIdTag>;
using SampleId = Identifier<SampleIdTag>;
using SpectrumId = Identifier<SpectrumIdTag>;
using WavetableId = Identifier<WavetableIdTag>;

template <typename Tag>
std::string to_string(Identifier<Tag> id) {
    return std::string(Tag::name) + "(" + std::to_string(id.value) + ")";
}

// The 16-bit key of the parameter lookup: the discriminant in the low byte, the kind's count,
// mode, shape, waveform or operation in the high byte (0 for kinds without one).
struct NodeType {
    std::uint16_t bits = 0;

    static constexpr NodeType of(std::uint8_t discriminant, std::uint8_t high) {
        return {static_cast<std::uint16_t>(discriminant | (high << 8))};
    }
    static constexpr NodeType of(NodeDiscriminant discriminant, std::uint8_t high = 0) {
        return of(static_cast<std::uint8_t>(discriminant), high);
    }
    constexpr std::uint8_t discriminant() const { return static_cast<std::uint8_t>(bits & 0xFFu); }
    constexpr std::uint8_t high() const { return static_cast<std::uint8_t>(bits >> 8); }
    friend constexpr bool operator==(NodeType, NodeType) = default;
};

enum class ParameterUnit : std::uint8_t {
    Hz = 0,  // the only unit with behaviour: its maximum is capped at 0.45 x the sample rate
    Milliseconds = 1,
    Semitones = 2,
    Cents = 3,
    Number = 4,
    Phase = 5,
    ModulationIndex = 6,
    Choice = 7,
    Decibels = 8,
    DecibelsPerOctave = 9,
    Q = 10,
    PerSecond = 11,
};

enum class ParameterScale : std::uint8_t {
    Linear = 0,
    Logarithmic = 1,  // descriptive; the value laws treat it as linear
    Discrete = 2,     // values are rounded to the nearest integer, halves away from zero
};

// The ceiling of Hz parameters at a sample rate: 0.45 x the rate clamped to 8000..384000 Hz,
// formed in binary32; 21600 Hz when the rate is not finite.
float hz_cap(float sample_rate);

// One row of a kind's static parameter table; the row's position is the parameter's slot.
struct ParameterSpec {
    std::string_view name;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float default_value = 0.0f;
    float smoothing_ms = 0.0f;  // 0 steps, 5 or 10 smooth
    std::uint8_t role = 0;
    std::uint8_t index = 0;  // item index of an indexed role, else 0
    ParameterUnit unit = ParameterUnit::Number;
    ParameterScale scale = ParameterScale::Linear;

    constexpr ParameterRole key() const { return {role, index}; }

    // The maximum after the Hz cap at this sample rate (the cap itself when the maximum is NaN).
    float effective_maximum(float sample_rate) const;
    // Brings a value into this row's domain in the value's own precision: non-finite takes the
    // default, then the clamp to [minimum, effective maximum], then discrete rounding. A row whose
    // effective maximum is below its minimum stops the program.
    ParameterValue clamp_value(ParameterValue value, float sample_rate) const;
};

// A node's kind with its structural fields. Built only through the named constructors, so the
// fields a variant does not have stay 0 and equality compares exactly the variant's fields.
class NodeKind {
public:
    constexpr NodeKind() = default;

    static constexpr NodeKind performance() { return NodeKind(NodeDiscriminant::Performance); }
    static constexpr NodeKind oscillator(Waveform w) { return NodeKind(NodeDiscriminant::Oscillator, byte(w)); }
    static constexpr NodeKind sync_oscillator(Waveform w) { return NodeKind(NodeDiscriminant::SyncOscillator, byte(w)); }
    static constexpr NodeKind multi_wave_oscillator() { return NodeKind(NodeDiscriminant::MultiWaveOscillator); }
    static constexpr NodeKind wavefolder() { return NodeKind(NodeDiscriminant::Wavefolder); }
    static constexpr NodeKind comb_resonator(std::uint16_t minimum_frequency_hz, CombMode mode) {
        NodeKind kind(NodeDiscriminant::CombResonator, byte(mode));
        kind.wide_ = minimum_frequency_hz;
        return kind;
    }
    static constexpr NodeKind unison(Waveform w, std::uint8_t oscillators) {
        return NodeKind(NodeDiscriminant::Unison, oscillators, byte(w));
    }
    static constexpr NodeKind fm_operator() { return NodeKind(NodeDiscriminant::FmOperator); }
    static constexpr NodeKind additive(std::uint8_t partials) { return NodeKind(NodeDiscriminant::Additive, partials); }
    static constexpr NodeKind wavetable(WavetableId bank) {
        NodeKind kind(NodeDiscriminant::Wavetable);
        kind.asset_ = bank.value;
        return kind;
    }
    static constexpr NodeKind lfo(LfoShape shape) { return NodeKind(NodeDiscriminant::Lfo, byte(shape)); }
    static constexpr NodeKind envelope() { return NodeKind(NodeDiscriminant::Envelope); }
    static constexpr NodeKind filter(FilterMode mode) { return NodeKind(NodeDiscriminant::Filter, byte(mode)); }
    static constexpr NodeKind state_variable_filter() { return NodeKind(NodeDiscriminant::StateVariableFilter); }
    static constexpr NodeKind ladder_filter(LadderMode mode) { return NodeKind(NodeDiscriminant::LadderFilter, byte(mode)); }
    static constexpr NodeKind filter_bank() { return NodeKind(NodeDiscriminant::FilterBank); }
    static constexpr NodeKind mixer() { return NodeKind(NodeDiscriminant::Mixer); }
    static constexpr NodeKind vca() { return NodeKind(NodeDiscriminant::Vca); }
    static constexpr NodeKind math(MathOperation operation) { return NodeKind(NodeDiscriminant::Math, byte(operation)); }
    static constexpr NodeKind noise() { return NodeKind(NodeDiscriminant::Noise); }
    static constexpr NodeKind colored_noise(std::uint8_t sections) { return NodeKind(NodeDiscriminant::ColoredNoise, sections); }
    static constexpr NodeKind physical_noise(std::uint8_t sections) { return NodeKind(NodeDiscriminant::PhysicalNoise, sections); }
    static constexpr NodeKind sample_hold() { return NodeKind(NodeDiscriminant::SampleHold); }
    static constexpr NodeKind sample_hold_bank(std::uint8_t channels) { return NodeKind(NodeDiscriminant::SampleHoldBank, channels); }
    static constexpr NodeKind trigger_delay(std::uint8_t channels) { return NodeKind(NodeDiscriminant::TriggerDelay, channels); }
    static constexpr NodeKind slew(SlewMode mode) { return NodeKind(NodeDiscriminant::Slew, byte(mode)); }
    static constexpr NodeKind step_sequencer() { return NodeKind(NodeDiscriminant::StepSequencer); }
    static constexpr NodeKind musical_clock() { return NodeKind(NodeDiscriminant::MusicalClock); }
    static constexpr NodeKind sequential_switch(std::uint8_t channels) { return NodeKind(NodeDiscriminant::SequentialSwitch, channels); }
    static constexpr NodeKind control_sequencer(std::uint8_t steps) { return NodeKind(NodeDiscriminant::ControlSequencer, steps); }
    static constexpr NodeKind unit_delay() { return NodeKind(NodeDiscriminant::UnitDelay); }
    static constexpr NodeKind constant() { return NodeKind(NodeDiscriminant::Constant); }
    static constexpr NodeKind output() { return NodeKind(NodeDiscriminant::Output); }
    static constexpr NodeKind contour_envelope() { return NodeKind(NodeDiscriminant::ContourEnvelope); }
    static constexpr NodeKind function_generator(std::uint8_t segments, FunctionMode mode) {
        return NodeKind(NodeDiscriminant::FunctionGenerator, segments, byte(mode));
    }
    static constexpr NodeKind spectral_morph(std::uint8_t partials, SpectrumId bank, MorphInterpolation interpolation) {
        NodeKind kind(NodeDiscriminant::SpectralMorph, partials, byte(interpolation));
        kind.asset_ = bank.value;
        return kind;
    }
    static constexpr NodeKind sample_player(SampleId sample) {
        NodeKind kind(NodeDiscriminant::SamplePlayer);
        kind.asset_ = sample.value;
        return kind;
    }
    static constexpr NodeKind granular(SampleId sample, std::uint8_t grains) {
        NodeKind kind(NodeDiscriminant::Granular, grains);
        kind.asset_ = sample.value;
        return kind;
    }

    constexpr NodeDiscriminant discriminant() const { return discriminant_; }
    constexpr NodeType node_type() const { return NodeType::of(discriminant_, key_); }

    // The variant's fields; empty for a variant without that field.
    std::optional<Waveform> waveform() const;
    std::optional<std::uint16_t> minimum_frequency_hz() const;
    std::optional<CombMode> comb_mode() const;
    std::optional<FilterMode> filter_mode() const;
    std::optional<LadderMode> ladder_mode() const;
    std::optional<SlewMode> slew_mode() const;
    std::optional<FunctionMode> function_mode() const;
    std::optional<LfoShape> lfo_shape() const;
    std::optional<MathOperation> operation() const;
    std::optional<MorphInterpolation> interpolation() const;
    std::optional<std::uint8_t> sections() const;
    std::optional<std::uint8_t> grains() const;
    // n of the counted kinds: oscillators, partials, channels, steps or segments.
    std::optional<std::uint8_t> item_count() const;
    std::optional<WavetableId> wavetable_bank() const;
    std::optional<SpectrumId> spectrum_bank() const;
    std::optional<SampleId> sample() const;

    friend constexpr bool operator==(const NodeKind&, const NodeKind&) = default;

    // The static table of a node type: empty for an unlisted kind, a kind without parameters
    // or a count out of range. Never fails, never allocates.
    static std::span<const ParameterSpec> parameter_specs(NodeType type);
    // The slot of the row matching (role, index) in that table, by closed formulas.
    static std::optional<std::size_t> parameter_slot(NodeType type, std::uint8_t role, std::uint8_t index);
    static std::optional<std::size_t> parameter_slot(NodeType type, RoleId role, std::uint8_t index = 0) {
        return parameter_slot(type, static_cast<std::uint8_t>(role), index);
    }
    // The same answer by scanning the rows in order: the reference the formulas are held to.
    static std::optional<std::size_t> parameter_slot_by_scan(NodeType type, std::uint8_t role, std::uint8_t index);
    // The packed binary64 classification of a kind record (velmora/synth/modular/runtime/node_utilities.hpp).
    static std::uint64_t wide_family(const WideKindRecord& record);

    std::span<const ParameterSpec> parameter_specs() const { return parameter_specs(node_type()); }

private:
    template <typename E>
    static constexpr std::uint8_t byte(E value) { return static_cast<std::uint8_t>(value); }
    constexpr explicit NodeKind(NodeDiscriminant discriminant, std::uint8_t key = 0, std::uint8_t second = 0)
        : discriminant_(discriminant), key_(key), second_(second) {}

    NodeDiscriminant discriminant_ = NodeDiscriminant::Performance;
    std::uint8_t key_ = 0;      // the node type's high byte
    std::uint8_t second_ = 0;   // Unison waveform, FunctionGenerator mode, SpectralMorph interpolation
    std::uint16_t wide_ = 0;    // CombResonator minimum frequency in Hz
    std::uint32_t asset_ = 0;   // wavetable, spectrum or sample id
};

// Valid range of a counted kind's count field (oscillators, partials, channels, steps, segments,
// grains); empty for other kinds.
struct CountRange {
    std::uint8_t minimum = 0;
    std::uint8_t maximum = 0;
};
std::optional<CountRange> count_range(std::uint8_t discriminant);

}  // namespace velmora::synth::modular
