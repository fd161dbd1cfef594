#pragma once

// What the roll reports: one event per thing the user did, in the order it happened.

#include "velmora/piano_roll/note_index.hpp"

#include <cstdint>
#include <vector>

namespace velmora::piano_roll {

enum class RollEventKind : std::uint8_t {
    SelectNote, ToggleNote, SelectNotes, ClearSelection, Seek, MoveNote, MoveSelection, ResizeSelection,
    SetNoteStart, SetNoteEnd, AddNote, DeleteNote, DeleteSelection, Audition, AuditionVelocity, NudgeVelocity,
};

// One report; only the fields of its kind are meaningful.
struct RollEvent {
    RollEventKind kind = RollEventKind::ClearSelection;
    NoteId note = 0;
    std::vector<NoteId> notes;     // SelectNotes
    bool flag = false;             // SelectNotes: additive; ResizeSelection: end edge
    double time = 0.0;             // seconds: seek time, new start, start, time delta
    double end = 0.0;              // SetNoteEnd, AddNote
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::int32_t pitch_delta = 0;  // MoveSelection
    std::int16_t velocity_delta = 0;

    static RollEvent seek(double t) {
        RollEvent e;
        e.kind = RollEventKind::Seek;
        e.time = t;
        return e;
    }
    static RollEvent of(RollEventKind kind, NoteId id = 0) {
        RollEvent e;
        e.kind = kind;
        e.note = id;
        return e;
    }
    static RollEvent audition_at(std::uint8_t pitch, std::uint8_t velocity) {
        RollEvent e = of(RollEventKind::AuditionVelocity);
        e.pitch = pitch;
        e.velocity = velocity;
        return e;
    }
    static RollEvent add_note(double start, double end, std::uint8_t pitch) {
        RollEvent e = of(RollEventKind::AddNote);
        e.time = start;
        e.end = end;
        e.pitch = pitch;
        return e;
    }
    friend bool operator==(const RollEvent&, const RollEvent&) = default;
};

}  // namespace velmora::piano_roll
