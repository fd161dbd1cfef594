/*
 * Reduces a node kind to a few small fields and decides whether two such summaries count as the
 * same kind. The of function fills the fields, sharing some between kinds, so they mean something
 * only together with the kind number; same_kind therefore compares just those relevant to that
 * number.
 */
#include "velmora/synth/generation/node_kind_match.hpp"

namespace velmora::synth::modular {

NodeKindSpec NodeKindSpec::of(const NodeKind& kind) noexcept {
    NodeKindSpec s;
    s.kind = static_cast<std::uint8_t>(kind.discriminant());
    s.count_or_mode = kind.node_type().high();
    if (const auto hz = kind.minimum_frequency_hz()) {
        // The frequency is split into low and high bytes: 300 becomes 44 in variant and 1 in
        // further.
        s.variant = static_cast<std::uint8_t>(*hz & 0xFFu);
        // The first property present claims variant, so the order of these tests matters. A
        // waveform is recorded for Unison alone; other kinds fall through to the later tests.
        s.further = static_cast<std::uint8_t>(*hz >> 8);
    } else if (const auto w = kind.waveform(); w && kind.discriminant() == NodeDiscriminant::Unison) {
        s.variant = static_cast<std::uint8_t>(*w);
    } else if (const auto mode = kind.function_mode()) {
        s.variant = static_cast<std::uint8_t>(*mode);
    } else if (const auto interpolation = kind.interpolation()) {
        s.variant = static_cast<std::uint8_t>(*interpolation);
    }
    if (const auto bank = kind.wavetable_bank()) s.option_word = bank->value;
    if (const auto spectrum = kind.spectrum_bank()) s.option_word = spectrum->value;
    if (const auto sample = kind.sample()) s.option_word = sample->value;
    return s;
}

bool NodeKindSpec::same_kind(const NodeKindSpec& a, const NodeKindSpec& b) noexcept {
    if (a.kind != b.kind) return false;
    const bool count = a.count_or_mode == b.count_or_mode;
    const bool variant = a.variant == b.variant;
    const bool option = a.option_word == b.option_word;
    switch (a.kind) {
    case 1: case 2: case 8: case 10: case 12: case 14: case 18:
    case 20: case 21: case 23: case 24: case 25: case 28: case 29:
        return count;
    case 5:
        return count && variant && a.further == b.further;
    case 6: case 34:
        return count && variant;
    case 35:
        return count && option && variant;
    case 37:
        return count && option;
    case 9: case 36:
        return option;
    // For the remaining kinds the number alone decides, and differences in the other fields are
    // ignored.
    default:
        return true;
    }
}

}  // namespace velmora::synth::modular
