/*
 * Draws the piano roll for the open project and turns what the user does in it into workspace
 * commands. On each call, show builds a roll from the view context, draws it, and passes the
 * resulting events through command_for, appending whatever comes back to the caller's list.
 * Nothing here writes to the project: a single-note change is made on a copy of the note, which
 * travels inside an edit command. The roll's own state, such as zoom, scroll and unfinished drags,
 * lives in the view between calls, and reset_for_document clears it for another document.
 */
#include "velmora/app/views/workspace/roll_view.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/widget.hpp"

namespace velmora::app::roll_view {
namespace {

namespace pr = piano_roll;
using pr::RollEventKind;

// Clamps while the value is still an int. Narrowing first would wrap, so a pitch of 300 would turn
// into 44 instead of the highest pitch.
std::uint8_t on_piano(int pitch) {
    return static_cast<std::uint8_t>(std::clamp<int>(pitch, project::lowest_pitch, project::highest_pitch));
}

// Negative times count as 0, and so do NaN and infinity, so the clock is asked about finite times
// from 0 upwards.
std::uint64_t tick_of(const project::Project& p, double seconds) {
    return p.clock.tick_at_seconds(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0);
}

// Built in place from the one edit it carries.
template <class E>
WorkspaceCommand edit(E e) {
    return WorkspaceCommand(std::in_place_type<cmd::Edit>, cmd::Edit{engine::EditCommand(std::in_place_type<E>, std::move(e))});
}

WorkspaceCommand update(const project::Note& note) { return edit(engine::edit::UpdateNote{note}); }

// An empty selection gives no command at all, so no edit without notes reaches the list.
std::optional<WorkspaceCommand> over_selection(const Selection& selection, engine::NoteTransform transform) {
    if (selection.empty()) return std::nullopt;
    return edit(engine::edit::TransformNotes{selection, transform});
}

}  // namespace

// Works in two stages. The first switch answers the kinds that need no stored note; the five kinds
// it breaks on go on to the lookup and the second switch. An empty result means there is nothing
// to do.
std::optional<WorkspaceCommand> command_for(const pr::RollEvent& e, const project::Project& project,
                                            const Selection& selection) {
    namespace tf = engine::transform;
    switch (e.kind) {
        case RollEventKind::SelectNote: return cmd::SelectNote{e.note};
        case RollEventKind::ToggleNote: return cmd::ToggleNoteSelection{e.note};
        case RollEventKind::SelectNotes: return cmd::SelectNotes{e.notes, e.flag};
        case RollEventKind::ClearSelection: return cmd::SelectNote{std::nullopt};
        case RollEventKind::Seek: return cmd::Seek{e.time};
        case RollEventKind::MoveSelection: return over_selection(selection, tf::Move{e.pitch_delta, e.time});
        case RollEventKind::ResizeSelection:
            return over_selection(selection,
                                  e.flag ? engine::NoteTransform(tf::MoveEnd{e.time}) : tf::MoveStart{e.time});
        case RollEventKind::AddNote: {
            const std::uint64_t start = tick_of(project, e.time);
            // A new note lasts at least one tick: if both times fall on tick 480, the end becomes
            // 481.
            const std::uint64_t end = std::max(tick_of(project, e.end), start + 1);
            return edit(engine::edit::AddNote{on_piano(e.pitch), start, end});
        }
        case RollEventKind::DeleteSelection: return over_selection(selection, tf::Delete{});
        case RollEventKind::Audition: return cmd::PreviewNote{e.pitch, 90};
        case RollEventKind::AuditionVelocity: return cmd::PreviewNote{e.pitch, e.velocity};
        case RollEventKind::MoveNote:
        case RollEventKind::SetNoteStart:
        case RollEventKind::SetNoteEnd:
        case RollEventKind::DeleteNote:
        case RollEventKind::NudgeVelocity: break;
        default: return std::nullopt;
    }

    // The kinds on one note: dropped when the note is gone.
    const project::Note* found = project.note_by_id(e.note);
    if (found == nullptr) return std::nullopt;
    project::Note note = *found;
    switch (e.kind) {
        case RollEventKind::MoveNote: {
            // The length must be taken before start is overwritten. A note from 480 to 720 moved
            // to 960 keeps its 240 ticks and ends at 1200; one of zero length comes out one tick
            // long.
            const std::uint64_t length = note.end - note.start;
            note.start = tick_of(project, e.time);
            note.end = note.start + std::max<std::uint64_t>(length, 1);
            note.pitch = on_piano(e.pitch);
            return update(note);
        }
        case RollEventKind::SetNoteStart:
            // The end stays put and the start stops one tick before it: with the end at 720, a
            // drag to 800 gives 719.
            note.start = std::min(note.end - 1, tick_of(project, e.time));
            return update(note);
        case RollEventKind::SetNoteEnd:
            // The mirror case, which reads the event's end rather than its time: with the start at
            // 480, a drag back to 300 gives 481.
            note.end = std::max(note.start + 1, tick_of(project, e.end));
            return update(note);
        case RollEventKind::DeleteNote: return edit(engine::edit::DeleteNote{note.id});
        case RollEventKind::NudgeVelocity:
            // A nudge on a selected note changes the whole selection by the same delta. On an
            // unselected note it changes that note alone, held to 1 to 127, so 120 plus 10 gives
            // 127.
            if (selection.contains(note.id)) return over_selection(selection, tf::Velocity{e.velocity_delta});
            note.velocity = static_cast<std::uint8_t>(std::clamp<int>(note.velocity + e.velocity_delta, 1, 127));
            return update(note);
        default: return std::nullopt;
    }
}

void selection_edit(const ViewContext& vc, std::vector<WorkspaceCommand>& commands, engine::NoteTransform transform) {
    if (vc.selection == nullptr) return;
    if (std::optional<WorkspaceCommand> c = over_selection(*vc.selection, std::move(transform)))
        commands.push_back(std::move(*c));
}

void show(gui::Ui& ui, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands) {
    if (vc.session == nullptr || vc.note_index == nullptr) return;
    const project::Project& project = vc.session->project();
    const double length = project.end_seconds();
    const bool playing = vc.transport != nullptr && vc.transport->playing();
    // The view follows the playhead during playback, but not while the user is working in the
    // roll, since the notes would then slide away under the pointer. It runs before the drawing so
    // that this frame already shows the new position.
    if (playing && !pr::is_interacting(view.roll)) pr::follow_time(view.roll, length, vc.playhead);

    // A static empty selection gives the reference something to bind to when the context has none.
    static const Selection kNothing;
    const Selection& selection = vc.selection != nullptr ? *vc.selection : kNothing;
    pr::PianoRoll roll = pr::PianoRoll::create(gui::WidgetId::from_key("velm-roll"),
                                               pr::RollNotes::indexed(*vc.note_index), length);
    roll.selection = pr::RollSelection::set(selection);
    roll.playhead = vc.playhead;
    // A running job turns editing in the roll off.
    roll.editable = !vc.job.has_value();
    roll.tempo(project.clock.bpm_at(tick_of(project, vc.playhead)));
    roll.origin(project.clock.seconds_at_tick(project.score_origin));
    const gui::Vec2 room = ui.available_size();
    roll.show_tools = room.x >= kToolsMinWidth && room.y >= kToolsMinHeight;
    roll.min_height(100.0f);
    roll.show_velocity = true;
    roll.velocity_colours = true;
    roll.follow_selection = true;

    // The events are translated after drawing, and commands are merely queued, so all events of
    // one frame are judged against the same project and selection.
    const pr::RollOutput out = roll.show(ui, view.roll);
    for (const pr::RollEvent& e : out.events)
        if (std::optional<WorkspaceCommand> c = command_for(e, project, selection)) commands.push_back(std::move(*c));
}

// Drops the menu target and every half-finished gesture first, because they belong to the previous
// document. Rows start at 16 in an empty project and at 10 in one with notes, and the tempo is the
// one in force at tick 0.
void reset_for_document(pr::PianoRollView& roll, const project::Project& project) {
    roll.note_menu_target.reset();
    roll.draw_anchor.reset();
    roll.marquee_anchor.reset();
    roll.velocity_drag.reset();
    roll.note_press.reset();
    roll.zoom = 1.0f;
    roll.scroll = 0.0f;
    roll.row_height = project.notes.empty() ? 16.0f : 10.0f;
    roll.viewport_ready = false;
    roll.tempo = project.clock.bpm_at(0);
}

}  // namespace velmora::app::roll_view
