#pragma once

// The one-line editor of the single selected note, above the score.

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/app/state/app.hpp"

namespace velmora::gui {
class Ui;
}

namespace velmora::app {

namespace inspector {

// The note as the inspector shows it: every field, plus its start and length in seconds on
// the project's clock.
struct EditedNote {
    project::Note note;
    double start_seconds = 0.0;
    double length_seconds = 0.0;
};

EditedNote edited_copy(const project::Note& note, const project::ClockData& clock);

// The edit the shown copy asks for: none while it equals the note. Ticks are taken from the
// seconds only when the seconds were changed, and the note stays at least one tick long.
std::optional<WorkspaceCommand> command_for(const EditedNote& shown, const project::Note& note,
                                            const project::ClockData& clock);

// The fields of the row and its action buttons; `end_seconds` bounds start and length.
void note_dialog(gui::Ui& row, EditedNote& copy, double end_seconds, kit::i18n::Language language,
                 std::vector<WorkspaceCommand>& commands);

}  // namespace inspector

namespace note_menu {
// Close, delete and audition (the pitch and velocity as shown).
void show(gui::Ui& row, kit::i18n::Language language, std::uint64_t id, std::uint8_t pitch, std::uint8_t velocity,
          std::vector<WorkspaceCommand>& commands);
}  // namespace note_menu

struct NoteInspector {
    // Shown while exactly one note the project holds is selected; returns whether it was.
    static bool edit_note(gui::Ui& area, const ViewContext& vc, ViewState& view,
                          std::vector<WorkspaceCommand>& commands);
};

}  // namespace velmora::app
