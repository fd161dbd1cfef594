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
};
struct MoveStart {
    double seconds = 0.0;
};
struct MoveEnd {
    double seconds = 0.0;
};
struct Velocity {
    std::int16_t delta = 0;
};
struct Delete {};
}  // namespace transform

using NoteTransform =
    std::variant<transform::Move, transform::MoveStart, transform::MoveEnd, transform::Velocity, transform::Delete>;

// The eleven edits, in tag order. Nothing else changes a session's project.
namespace edit {
struct AddNote {
    std::uint8_t pitch = 60;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
struct UpdateNote {
    project::Note note;
};
struct DeleteNote {
    std::uint64_t id = 0;
};
struct TransformNotes {
    std::set<std::uint64_t> selection;
    NoteTransform transform;
};
struct StepNoteInKey {
    std::uint64_t id = 0;
    std::int8_t steps = 0;  // diatonic steps, negative is down
};
struct QuantizeNotes {};
struct SetGrid {
    project::Grid grid = project::Grid::Sixteenth;
};
struct SetSplit {
    std::uint8_t pitch = 60;
};
struct SetTempoMeter {
    std::uint8_t beats = 4;
    std::uint8_t unit = 4;
    float bpm = 120.0f;
};
struct DetectChords {};
struct SetChordLabel {
    std::uint64_t tick = 0;
    std::string label;
};
}  // namespace edit

using EditCommand = std::variant<edit::AddNote, edit::UpdateNote, edit::DeleteNote, edit::TransformNotes,
                                 edit::StepNoteInKey, edit::QuantizeNotes, edit::SetGrid, edit::SetSplit,
                                 edit::SetTempoMeter, edit::DetectChords, edit::SetChordLabel>;

}  // namespace velmora::engine
