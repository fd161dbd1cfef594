#pragma once

#include <array>
#include <cstdint>
#include <variant>

namespace velmora::synth {

// Per-note or instrument-wide expression, in this order.
struct ExpressionControls {
    float bend_semitones = 0.0f;  // pitch offset in semitones
    float pressure = 0.0f;        // 0..1
    float modulation = 0.0f;      // 0..1
    float timbre = 0.0f;          // 0..1
    friend bool operator==(const ExpressionControls&, const ExpressionControls&) = default;
};

// A note event addressed by a 64-bit note id that the sender issues. The alternative's index is
// the event's tag.
struct PerformanceEvent {
    enum class Tag : std::uint8_t {
        NoteOn = 0,
        NoteOffById = 1,
        Expression = 2,
        NoteOnExtended = 3,
        NoteRecord = 4,
        NoteOffExtended = 5,
        SustainRelease = 6,
    };

    struct NoteOn {
        ExpressionControls expression;
        std::uint64_t note_id = 0;
        float detune_cents = 0.0f;
        float velocity = 0.0f;  // 0..1
        std::uint8_t key = 0;
    };
    struct NoteOffById {
        std::uint64_t note_id = 0;
    };
    struct Expression {
        std::uint64_t note_id = 0;
        ExpressionControls expression;
    };
    // A note start with a second record of four values that the modular voice pool takes whole.
    struct NoteOnExtended {
        NoteOn note;
        std::array<float, 4> record{};
    };
    struct NoteRecord {
        std::uint64_t note_id = 0;
        std::array<float, 4> record{};
    };
    // A release by id that brings its own latch and pedal flags.
    struct NoteOffExtended {
        std::uint8_t latch = 0;
        std::uint8_t pedal = 0;
        std::uint64_t note_id = 0;
    };
    // Releases the notes of one channel that only the pedal holds.
    struct SustainRelease {
        std::uint8_t channel = 0;
    };

    std::variant<NoteOn, NoteOffById, Expression, NoteOnExtended, NoteRecord, NoteOffExtended, SustainRelease> body;

    Tag tag() const noexcept { return static_cast<Tag>(body.index()); }

    // The note-on fields of the two note-on kinds (tags 0 and 3), null for every other kind.
    const NoteOn* note_on() const noexcept {
        if (const auto* plain = std::get_if<NoteOn>(&body)) return plain;
        if (const auto* extended = std::get_if<NoteOnExtended>(&body)) return &extended->note;
        return nullptr;
    }
};

}  // namespace velmora::synth
