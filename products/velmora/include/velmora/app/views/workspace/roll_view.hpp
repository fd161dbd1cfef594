#pragma once

// The piano roll of the workspace: built from the document every frame; the one place where
// what the roll reports becomes commands.

#include <optional>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/piano_roll/roll_event.hpp"

namespace velmora::gui {
class Ui;
}

namespace velmora::app::roll_view {

// The roll shows its tool strip (Select, Draw, Snap) in an area at least this large; the page's
// panes keep the roll this large.
inline constexpr float kToolsMinWidth = 600.0f;
inline constexpr float kToolsMinHeight = 194.0f;

// The command a roll event asks for, or none (an unknown note id, an empty selection, a kind
// the workspace does not take). Ticks come from the project's clock; pitches stay on the piano.
std::optional<WorkspaceCommand> command_for(const piano_roll::RollEvent& event, const project::Project& project,
                                            const Selection& selection);

// Appends a transform of the selected notes; nothing while nothing is selected.
void selection_edit(const ViewContext& vc, std::vector<WorkspaceCommand>& commands, engine::NoteTransform transform);

// The roll in the area's full size: follows the playhead while playback runs, then turns the
// frame's events into commands in order.
void show(gui::Ui& ui, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands);

// The roll after a new document replaced the old one: gestures dropped, zoomed out, rows
// re-fitted and placed again; the user's tool, snap, ruler and lane choices stay.
void reset_for_document(piano_roll::PianoRollView& roll, const project::Project& project);

}  // namespace velmora::app::roll_view
