#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmora/synth/modular/parameter_role.hpp"

// Small entries the voices, the modular nodes and the modular host share.
namespace velmora::synth::modular {

// The nine settings of an envelope node, in ms, level and curvature. A non-finite field gets
// its default, a finite one is clamped to its range. Render path, no allocation.
struct EnvelopeSettings {
    float delay = 0.0f;
    float attack = 5.0f;
    float hold = 0.0f;
    float decay = 150.0f;
    float sustain = 0.7f;
    float release = 250.0f;
    float attack_curvature = 0.0f;
    float decay_curvature = 0.0f;
    float release_curvature = 0.0f;

    EnvelopeSettings sanitized() const noexcept;
    friend bool operator==(const EnvelopeSettings&, const EnvelopeSettings&) = default;
};

// What a control addresses: a kind byte and an index byte.
struct ControlTarget {
    std::uint8_t kind = 0;
    std::uint8_t index = 0;

    // Equal kinds and, for the indexed kinds (171 to 212), equal indexes; any other kind ignores
    // its index.
    static constexpr bool matches(ControlTarget a, ControlTarget b) noexcept {
        return a.kind == b.kind && (!is_indexed_role(a.kind) || a.index == b.index);
    }
};

// Two parameter role keys match as the control targets they name do.
constexpr bool role_matches(ParameterRole row, ParameterRole wanted) noexcept {
    return ControlTarget::matches({row.id, row.index}, {wanted.id, wanted.index});
}

struct VoiceStateRow {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t flags = 0;
};

// What a voice holds: its base length, rows, inner boundary (0 or at least the total: none).
struct VoiceStateView {
    std::uint64_t base_length = 0;
    std::span<const VoiceStateRow> rows;
    std::uint64_t boundary = 0;
    bool special_form = false;
};

// What the voice's plan expects.
struct VoiceStateLayout {
    std::uint64_t kind = 0;  // 1: the special form
    std::uint64_t boundary_flag = 0;
    std::uint64_t boundary_position = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> alternative_total;
    std::uint64_t end = 0;

    // The state's total (base and rows) equals the expected total and the end, its form is the
    // layout's, and it has the layout's boundary or, without one, none. A total that overflows
    // 64 bits matches nothing.
    static bool matches(const VoiceStateLayout& layout, const VoiceStateView& state) noexcept;
};

}  // namespace velmora::synth::modular
