/*
 * Describes each change to a project as a plain value: an EditCommand holds one edit with its
 * arguments, and whoever applies it supplies the behaviour. Edits to a selection nest a second
 * variant, NoteTransform, inside TransformNotes. Equality is defaulted throughout because
 * comparing variants needs it from every alternative. The order of alternatives fixes each
 * variant's index, and the first one is what a default-constructed variant holds.
 */
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "velmora/project/project.hpp"

namespace velmora::engine {

// Changes to a selection of notes; seconds move through the project's clock.
namespace transform {
struct Move {
    std::int32_t semitones = 0;
    double seconds = 0.0;
    friend bool operator==(const Move&, const Move&) = default;
};
struct MoveStart {
    double seconds = 0.0;
    friend bool operator==(const MoveStart&, const MoveStart&) = default;
};
struct MoveEnd {
    double seconds = 0.0;
    friend bool operator==(const MoveEnd&, const MoveEnd&) = default;
};
struct Velocity {
    std::int16_t delta = 0;
    friend bool operator==(const Velocity&, const Velocity&) = default;
};
struct Delete {
    friend bool operator==(const Delete&, const Delete&) = default;
};
}  // namespace transform

using NoteTransform =
    std::variant<transform::Move, transform::MoveStart, transform::MoveEnd, transform::Velocity, transform::Delete>;

// The eleven edits, in tag order. Nothing else changes a session's project.
namespace edit {
// Carries no id or velocity, so these must come from the code that applies it. The ticks are
// unsigned: an end before the start would wrap when subtracted, and the defaults give an empty
// span.
struct AddNote {
    std::uint8_t pitch = 60;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const AddNote&, const AddNote&) = default;
};
struct UpdateNote {
    project::Note note;
    friend bool operator==(const UpdateNote&, const UpdateNote&) = default;
};
struct DeleteNote {
    std::uint64_t id = 0;
    friend bool operator==(const DeleteNote&, const DeleteNote&) = default;
};
struct TransformNotes {
    // Note ids; being a set, it drops duplicates, and two selections picked in a different order
    // compare equal.
    std::set<std::uint64_t> selection;
    // Left unset, this is a Move by zero semitones and zero seconds.
    NoteTransform transform;
    friend bool operator==(const TransformNotes&, const TransformNotes&) = default;
};
struct StepNoteInKey {
    std::uint64_t id = 0;
    // The semitone distance depends on the key: in C major one step up takes E to F (1) but C to D
    // (2).
    std::int8_t steps = 0;  // diatonic steps, negative is down
    friend bool operator==(const StepNoteInKey&, const StepNoteInKey&) = default;
};
struct QuantizeNotes {
    friend bool operator==(const QuantizeNotes&, const QuantizeNotes&) = default;
};
struct SetGrid {
    project::Grid grid = project::Grid::Sixteenth;
    friend bool operator==(const SetGrid&, const SetGrid&) = default;
};
struct SetSplit {
    std::uint8_t pitch = 60;
    friend bool operator==(const SetSplit&, const SetSplit&) = default;
};
// Meter and tempo travel together, so a change of tempo alone must still fill in the current
// meter, or 4/4 is sent; 6/8 is beats 6, unit 8.
struct SetTempoMeter {
    std::uint8_t beats = 4;
    std::uint8_t unit = 4;
    float bpm = 120.0f;
    friend bool operator==(const SetTempoMeter&, const SetTempoMeter&) = default;
};
struct DetectChords {
    friend bool operator==(const DetectChords&, const DetectChords&) = default;
};
struct SetChordLabel {
    std::uint64_t tick = 0;
    std::string label;
    friend bool operator==(const SetChordLabel&, const SetChordLabel&) = default;
};
}  // namespace edit

using EditCommand = std::variant<edit::AddNote, edit::UpdateNote, edit::DeleteNote, edit::TransformNotes,
                                 edit::StepNoteInKey, edit::QuantizeNotes, edit::SetGrid, edit::SetSplit,
                                 edit::SetTempoMeter, edit::DetectChords, edit::SetChordLabel>;

}  // namespace velmora::engine
