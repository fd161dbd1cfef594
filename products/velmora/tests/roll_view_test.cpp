/*
 * Checks how piano roll events become workspace commands. command_for takes an event, the project
 * and the selection, and gives one command, or none when the event names a missing note, needs a
 * selection that is empty, or has an unknown kind. Edits to a single note carry the whole updated
 * note in ticks, while edits to the selection carry the ids and a transform with the raw change. A
 * second test checks selection_edit, which pushes such a transform straight into a command list.
 */
#include <gtest/gtest.h>

#include "velmora/app/views/workspace/roll_view.hpp"

namespace velmora::app {
namespace {

namespace pr = piano_roll;
using pr::RollEvent;
using pr::RollEventKind;
namespace tf = engine::transform;

// 120 BPM at 960 per quarter: 1920 ticks a second.
project::Project two_notes() {
    project::Project p = project::Project::create("Roll");
    // In seconds, note 1 runs from 0 to 0.5 and note 2 from 1 to 2. Velocity 126 is one below the
    // top, so a small nudge overshoots it.
    p.add_note_at(0, 960, 60, project::Hand::Right, 80);       // id 1
    p.add_note_at(1920, 3840, 48, project::Hand::Left, 126);   // id 2
    p.normalize_notes();
    return p;
}

// Works on its own copy, so the stored note stays intact for the other cases.
project::Note with(project::Note n, void (*change)(project::Note&)) {
    change(n);
    return n;
}

// fill sets just the fields a case needs; without it the event stays as RollEvent::of made it. Id
// 0 is passed where the event concerns the selection or no particular note.
RollEvent event(RollEventKind kind, pr::NoteId id, void (*fill)(RollEvent&) = nullptr) {
    RollEvent e = RollEvent::of(kind, id);
    if (fill != nullptr) fill(e);
    return e;
}

template <class E>
WorkspaceCommand edit(E e) {
    // Both variants are told which alternative to hold, so E alone decides it and no implicit
    // conversion can pick another.
    return WorkspaceCommand(std::in_place_type<cmd::Edit>, cmd::Edit{engine::EditCommand(std::in_place_type<E>, std::move(e))});
}

struct Case {
    const char* name;
    RollEvent event;
    Selection selection;
    // None means the event is dropped.
    std::optional<WorkspaceCommand> expected;
};

// A velocity nudge depends on the selection. If the note is in it, even alone, the whole selection
// gets a transform with the raw delta, such as -100. Otherwise just that note is updated and its
// velocity held to 1 through 127: 80 - 100 gives 1 and 126 + 10 gives 127. A missing note drops
// the nudge even when other notes are selected.
TEST(RollEvents, EachKindBecomesItsCommand) {
    const project::Project p = two_notes();
    const project::Note one = *p.note_by_id(1);
    const project::Note two = *p.note_by_id(2);
    const Selection both{1, 2};
    // Single-note edits turn seconds into ticks and then apply limits. Moving note 1 to 2.0 s
    // gives start 3840 and, with its 960 ticks kept, end 4800. Pitches are held to 21 through 108,
    // so 10 becomes 21 and 120 becomes 108. A note keeps at least one tick: a start at 9.0 s stops
    // at 3840 - 1 = 3839, and an end at 0.1 s stops at 1920 + 1 = 1921. For a selection resize,
    // flag picks the ends instead of the starts.
    const std::vector<Case> cases = {
        {"select", event(RollEventKind::SelectNote, 2), {}, cmd::SelectNote{2}},
        {"toggle", event(RollEventKind::ToggleNote, 1), {}, cmd::ToggleNoteSelection{1}},
        {"select many, additive", event(RollEventKind::SelectNotes, 0, [](RollEvent& e) { e.notes = {2, 1}; e.flag = true; }),
         {}, cmd::SelectNotes{{2, 1}, true}},
        {"clear", event(RollEventKind::ClearSelection, 0), both, cmd::SelectNote{std::nullopt}},
        {"seek", RollEvent::seek(1.25), {}, cmd::Seek{1.25}},
        {"move a note keeps its length", event(RollEventKind::MoveNote, 1, [](RollEvent& e) { e.time = 2.0; e.pitch = 62; }),
         {}, edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.start = 3840; n.end = 4800; n.pitch = 62; })})},
        {"move a note below the piano", event(RollEventKind::MoveNote, 1, [](RollEvent& e) { e.time = 0.0; e.pitch = 10; }),
         {}, edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.pitch = 21; })})},
        {"move a note above the piano", event(RollEventKind::MoveNote, 1, [](RollEvent& e) { e.time = 0.0; e.pitch = 127; }),
         {}, edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.pitch = 108; })})},
        {"move the selection", event(RollEventKind::MoveSelection, 0, [](RollEvent& e) { e.time = -0.5; e.pitch_delta = 3; }),
         both, edit(engine::edit::TransformNotes{both, tf::Move{3, -0.5}})},
        {"resize the selection's starts", event(RollEventKind::ResizeSelection, 0, [](RollEvent& e) { e.time = 0.25; }),
         both, edit(engine::edit::TransformNotes{both, tf::MoveStart{0.25}})},
        {"resize the selection's ends", event(RollEventKind::ResizeSelection, 0, [](RollEvent& e) { e.time = 0.25; e.flag = true; }),
         both, edit(engine::edit::TransformNotes{both, tf::MoveEnd{0.25}})},
        {"start earlier", event(RollEventKind::SetNoteStart, 2, [](RollEvent& e) { e.time = 0.5; }), {},
         edit(engine::edit::UpdateNote{with(two, [](project::Note& n) { n.start = 960; })})},
        {"start at the end leaves one tick", event(RollEventKind::SetNoteStart, 2, [](RollEvent& e) { e.time = 2.0; }), {},
         edit(engine::edit::UpdateNote{with(two, [](project::Note& n) { n.start = 3839; })})},
        {"start past the end leaves one tick", event(RollEventKind::SetNoteStart, 2, [](RollEvent& e) { e.time = 9.0; }), {},
         edit(engine::edit::UpdateNote{with(two, [](project::Note& n) { n.start = 3839; })})},
        {"end later", event(RollEventKind::SetNoteEnd, 1, [](RollEvent& e) { e.end = 1.0; }), {},
         edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.end = 1920; })})},
        {"end before the start leaves one tick", event(RollEventKind::SetNoteEnd, 2, [](RollEvent& e) { e.end = 0.1; }), {},
         edit(engine::edit::UpdateNote{with(two, [](project::Note& n) { n.end = 1921; })})},
        {"add", RollEvent::add_note(0.5, 1.0, 64), {}, edit(engine::edit::AddNote{64, 960, 1920})},
        {"add above the piano", RollEvent::add_note(0.5, 1.0, 120), {}, edit(engine::edit::AddNote{108, 960, 1920})},
        {"add with no length is one tick", RollEvent::add_note(0.5, 0.5, 30), {}, edit(engine::edit::AddNote{30, 960, 961})},
        {"delete", event(RollEventKind::DeleteNote, 2), {}, edit(engine::edit::DeleteNote{2})},
        {"delete the selection", event(RollEventKind::DeleteSelection, 0), both,
         edit(engine::edit::TransformNotes{both, tf::Delete{}})},
        {"audition", event(RollEventKind::Audition, 0, [](RollEvent& e) { e.pitch = 67; }), {}, cmd::PreviewNote{67, 90}},
        {"audition at a velocity", RollEvent::audition_at(70, 33), {}, cmd::PreviewNote{70, 33}},
        {"nudge a note", event(RollEventKind::NudgeVelocity, 1, [](RollEvent& e) { e.velocity_delta = -30; }), {},
         edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.velocity = 50; })})},
        {"nudge a note above 127", event(RollEventKind::NudgeVelocity, 2, [](RollEvent& e) { e.velocity_delta = 10; }), {},
         edit(engine::edit::UpdateNote{with(two, [](project::Note& n) { n.velocity = 127; })})},
        {"nudge the only selected note", event(RollEventKind::NudgeVelocity, 1, [](RollEvent& e) { e.velocity_delta = -100; }), {1},
         edit(engine::edit::TransformNotes{{1}, tf::Velocity{-100}})},
        {"nudge a note not selected", event(RollEventKind::NudgeVelocity, 1, [](RollEvent& e) { e.velocity_delta = -100; }), {2},
         edit(engine::edit::UpdateNote{with(one, [](project::Note& n) { n.velocity = 1; })})},
        {"nudge a selected note moves the group", event(RollEventKind::NudgeVelocity, 2, [](RollEvent& e) { e.velocity_delta = 12; }),
         both, edit(engine::edit::TransformNotes{both, tf::Velocity{12}})},
        // Dropped.
        {"move a note that is gone", event(RollEventKind::MoveNote, 9, [](RollEvent& e) { e.pitch = 60; }), {}, std::nullopt},
        {"start of a note that is gone", event(RollEventKind::SetNoteStart, 9), {}, std::nullopt},
        {"end of a note that is gone", event(RollEventKind::SetNoteEnd, 9), {}, std::nullopt},
        {"delete a note that is gone", event(RollEventKind::DeleteNote, 9), {}, std::nullopt},
        {"nudge a note that is gone", event(RollEventKind::NudgeVelocity, 9, [](RollEvent& e) { e.velocity_delta = 1; }), both,
         std::nullopt},
        {"move with nothing selected", event(RollEventKind::MoveSelection, 0, [](RollEvent& e) { e.pitch_delta = 1; }), {},
         std::nullopt},
        {"an unknown kind", event(static_cast<RollEventKind>(200), 1), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The project is const and shared, so no case builds on the result of another.
        EXPECT_EQ(roll_view::command_for(c.event, p, c.selection), c.expected) << c.name;
    }
}

TEST(RollEvents, TransformOverTheSelectionIsOneCommand) {
    engine::Session session(two_notes(), {});
    Selection selection{2, 1};
    ViewContext vc;
    vc.session = &session;
    std::vector<WorkspaceCommand> commands;
    // The context has no selection yet, so this call must add nothing.
    roll_view::selection_edit(vc, commands, tf::Velocity{4});
    vc.selection = &selection;
    roll_view::selection_edit(vc, commands, tf::Velocity{4});
    const Selection empty;
    vc.selection = &empty;
    // An empty selection must add nothing either, even for a delete.
    roll_view::selection_edit(vc, commands, tf::Delete{});
    // The list is not cleared between the three calls, so a size of one shows that just the middle
    // call pushed a command.
    ASSERT_EQ(commands.size(), 1u);
    // The selection was filled as 2, 1 and is expected as 1, 2: the order of filling must not
    // matter.
    EXPECT_EQ(commands[0], edit(engine::edit::TransformNotes{{1, 2}, tf::Velocity{4}}));
}

}  // namespace
}  // namespace velmora::app
