#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::synth {

// Which note a mono voice follows: a key-addressed note (kind 0), an identified note (kind 1)
// or none (kind 2, the current note of a silent bank).
struct NoteIdentity {
    std::uint8_t kind = 2;
    std::uint8_t key = 0;
    std::uint64_t identifier = 0;

    static constexpr NoteIdentity by_key(std::uint8_t key) noexcept { return {0, key, 0}; }
    static constexpr NoteIdentity by_id(std::uint64_t id) noexcept { return {1, 0, id}; }
    // Kinds equal and, for keys, the key bytes, for identified notes the identifiers.
    constexpr bool matches(const NoteIdentity& other) const noexcept {
        if (kind != other.kind) return false;
        if (kind == 0) return key == other.key;
        return kind != 1 || identifier == other.identifier;
    }
};

// The note as the instrument passes it; byte 28 is its key.
using HeldNoteData = std::array<std::uint8_t, 32>;
inline constexpr std::size_t held_note_key_byte = 28;
using HeldNoteExpression = std::array<std::uint8_t, 16>;

struct HeldNote {
    bool occupied = false;
    HeldNoteData data{};
    NoteIdentity identity;
    HeldNoteExpression expression{};
    std::uint8_t held = 0;       // key still down
    std::uint8_t sustained = 0;  // released but kept until the pedal of `sustain_channel` lifts
    std::uint8_t sustain_channel = 0;

    std::uint8_t key() const noexcept { return data[held_note_key_byte]; }
};

enum class NotePriority : std::uint8_t { LastPlayed = 0, HighestKey = 1, LowestKey = 2 };

// The notes a mono voice holds, oldest first and without gaps. Fixed size; render thread,
// never allocates.
class MonoNoteStack {
public:
    static constexpr std::size_t capacity = 192;
    static constexpr std::size_t identified_limit = 64;

    // A re-pressed note moves to the top. False when the stack is full or would hold a 65th
    // identified note.
    bool push(const HeldNoteData& data, const NoteIdentity& identity, const HeldNoteExpression& expression) noexcept;
    // Note-off of the first matching note whose key is down: it is sustained on `channel` when
    // `pedal_down`, and stays while the latch or the pedal holds it. False when no note matches.
    bool release(const NoteIdentity& identity, bool latch, bool pedal_down, std::uint8_t channel) noexcept;
    // The pedal of `channel` lifts: its notes are no longer sustained and, unless `keep`, those
    // whose key is up go.
    void pedal_up(std::uint8_t channel, bool keep) noexcept;
    // Removes every note neither held nor sustained.
    void compact() noexcept;
    // A mono voice's hold bytes are these: the key down is `held`, a note kept for its hold group
    // is `sustained` on the group's channel, and the voice's own pedal is the latch of `release`.
    // Its pedal lifting removes every released note its hold group does not keep: `compact`.
    void release_unheld() noexcept;
    // The end of hold group `channel`: its notes lose the group's hold and, with the pedal up,
    // those whose key is up go: `pedal_up` kept by the pedal.
    void release_group(std::uint8_t channel, bool pedal_down) noexcept;
    // The held notes (all notes when none is held) chosen by priority; ties go to the newest.
    std::optional<HeldNote> top(NotePriority priority) const noexcept;
    void clear() noexcept;

    std::size_t size() const noexcept { return count_; }
    const HeldNote& slot(std::size_t index) const noexcept { return slots_[index]; }
    bool holds_identified(std::uint64_t identifier) const noexcept;
    // The first note matching `identity`, for updates in place; null when none does.
    HeldNote* find(const NoteIdentity& identity) noexcept;

private:
    void remove(std::size_t index) noexcept;

    std::array<HeldNote, capacity> slots_{};
    std::uint64_t count_ = 0;
};

}  // namespace velmora::synth
