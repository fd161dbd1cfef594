/*
 * Interprets the compact storage of a node kind. A discriminant says which kind it is, and the
 * same few fields (key_, second_, wide_, asset_) mean different things for different kinds. Each
 * accessor therefore tests the discriminant first and answers nullopt when its field has no such
 * meaning. The free functions give the printable name and the permitted item count for a raw
 * discriminant byte, which the parameter dump relies on.
 */
#include "velmora/synth/modular/node_kind.hpp"

#include <array>

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;

// Indexed directly by discriminant value, so the order must follow NodeDiscriminant: Unison is
// entry 6 and Granular is entry 37. Too many names fail to compile, but a missing one would
// quietly leave an empty name at the end and shift those after the gap.
constexpr std::array<std::string_view, node_discriminant_count> names = {
    "Performance",  "Oscillator",     "SyncOscillator",   "MultiWaveOscillator", "Wavefolder",
    "CombResonator", "Unison",        "FmOperator",       "Additive",            "Wavetable",
    "Lfo",          "Envelope",       "Filter",           "StateVariableFilter", "LadderFilter",
    "FilterBank",   "Mixer",          "Vca",              "Math",                "Noise",
    "ColoredNoise", "PhysicalNoise",  "SampleHold",       "SampleHoldBank",      "TriggerDelay",
    "Slew",         "StepSequencer",  "MusicalClock",     "SequentialSwitch",    "ControlSequencer",
    "UnitDelay",    "Constant",       "Output",           "ContourEnvelope",     "FunctionGenerator",
    "SpectralMorph", "SamplePlayer",  "Granular",
};

// Casts the stored byte to E only when the kind matches. The value itself is not range checked, so
// an enum result is only as valid as the byte stored in the node kind.
template <typename E>
std::optional<E> field_if(bool present, std::uint8_t value) {
    if (!present) return std::nullopt;
    return static_cast<E>(value);
}

}  // namespace

// An unknown discriminant yields an empty view rather than an error.
std::string_view node_kind_name(std::uint8_t discriminant) {
    return discriminant < names.size() ? names[discriminant] : std::string_view{};
}

// Unison uses key_ for its oscillator count, so its waveform lives in second_; the two single
// oscillators keep theirs in key_. MultiWaveOscillator reports no waveform.
std::optional<Waveform> NodeKind::waveform() const {
    if (discriminant_ == D::Unison) return static_cast<Waveform>(second_);
    return field_if<Waveform>(discriminant_ == D::Oscillator || discriminant_ == D::SyncOscillator, key_);
}

// wide_ is read here as the comb's lowest frequency; for other kinds the accessor hides whatever
// it holds.
std::optional<std::uint16_t> NodeKind::minimum_frequency_hz() const {
    if (discriminant_ != D::CombResonator) return std::nullopt;
    return wide_;
}

// This and the next five accessors all read key_, each under a different discriminant, so for any
// one node at most one of them returns a value.
std::optional<CombMode> NodeKind::comb_mode() const { return field_if<CombMode>(discriminant_ == D::CombResonator, key_); }
std::optional<FilterMode> NodeKind::filter_mode() const { return field_if<FilterMode>(discriminant_ == D::Filter, key_); }
std::optional<LadderMode> NodeKind::ladder_mode() const { return field_if<LadderMode>(discriminant_ == D::LadderFilter, key_); }
std::optional<SlewMode> NodeKind::slew_mode() const { return field_if<SlewMode>(discriminant_ == D::Slew, key_); }
std::optional<LfoShape> NodeKind::lfo_shape() const { return field_if<LfoShape>(discriminant_ == D::Lfo, key_); }
std::optional<MathOperation> NodeKind::operation() const { return field_if<MathOperation>(discriminant_ == D::Math, key_); }

// FunctionGenerator keeps its segment count in key_, which pushes the mode into second_.
// SpectralMorph below does the same with its partial count and interpolation.
std::optional<FunctionMode> NodeKind::function_mode() const {
    return field_if<FunctionMode>(discriminant_ == D::FunctionGenerator, second_);
}

std::optional<MorphInterpolation> NodeKind::interpolation() const {
    return field_if<MorphInterpolation>(discriminant_ == D::SpectralMorph, second_);
}

// Sections are a setting of the noise kinds and not an item count: item_count and count_range both
// leave these kinds out.
std::optional<std::uint8_t> NodeKind::sections() const {
    return field_if<std::uint8_t>(discriminant_ == D::ColoredNoise || discriminant_ == D::PhysicalNoise, key_);
}

std::optional<std::uint8_t> NodeKind::grains() const { return field_if<std::uint8_t>(discriminant_ == D::Granular, key_); }

// Covers the kinds whose key_ counts repeated items. Granular is left out although count_range
// gives it limits; its count comes from grains(), and its parameter table has no per-item rows.
std::optional<std::uint8_t> NodeKind::item_count() const {
    switch (discriminant_) {
        case D::Unison:
        case D::Additive:
        case D::SpectralMorph:
        case D::SampleHoldBank:
        case D::TriggerDelay:
        case D::SequentialSwitch:
        case D::ControlSequencer:
        case D::FunctionGenerator: return key_;
        default: return std::nullopt;
    }
}

// asset_ is one number shared by three id types. The discriminant decides whether it names a
// wavetable, a spectrum or a sample, so an id must not be taken from it without this test.
std::optional<WavetableId> NodeKind::wavetable_bank() const {
    if (discriminant_ != D::Wavetable) return std::nullopt;
    return WavetableId{asset_};
}

std::optional<SpectrumId> NodeKind::spectrum_bank() const {
    if (discriminant_ != D::SpectralMorph) return std::nullopt;
    return SpectrumId{asset_};
}

// The two sample-reading kinds share this accessor.
std::optional<SampleId> NodeKind::sample() const {
    if (discriminant_ != D::SamplePlayer && discriminant_ != D::Granular) return std::nullopt;
    return SampleId{asset_};
}

// Both bounds are inclusive. Any byte may be passed: values that match no listed kind fall to the
// default and give nullopt. The dump code walks from 0 to maximum + 1, so changing a limit here
// also changes the number of views it prints.
std::optional<CountRange> count_range(std::uint8_t discriminant) {
    switch (static_cast<D>(discriminant)) {
        case D::Unison:
        case D::SequentialSwitch: return CountRange{1, 16};
        case D::SampleHoldBank:
        case D::TriggerDelay:
        case D::ControlSequencer: return CountRange{1, 32};
        case D::Additive:
        case D::SpectralMorph:
        case D::FunctionGenerator:
        case D::Granular: return CountRange{1, 64};
        default: return std::nullopt;
    }
}

}  // namespace velmora::synth::modular
