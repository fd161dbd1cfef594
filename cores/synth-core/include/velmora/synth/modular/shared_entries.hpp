#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "velmora/synth/faults/shared_backing.hpp"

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

// A handle on shared synthesis storage: counted (carved from a reservation, its own strong
// count) or plain (an ordinary reference-counted buffer).
struct SharedBufferHandle {
    using Plain = std::shared_ptr<const SharedBacking::Payload>;
    std::variant<SharedBacking, Plain> form;

    static SharedBufferHandle plain(const SharedBacking::Payload& payload);
    // Another handle of the same form; an overflowing count stops the program.
    static SharedBufferHandle clone(const SharedBufferHandle& handle);
    const SharedBacking::Payload& payload() const;
};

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

    // A total that overflows 64 bits matches nothing.
    static bool matches(const VoiceStateLayout& layout, const VoiceStateView& state) noexcept;
};

}  // namespace velmora::synth::modular
