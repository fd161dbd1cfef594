/*
 * Checks how changes to one note become workspace commands, first through edited_copy and
 * command_for alone, then through the drawn inspector. An edited copy holds the note with its
 * ticks plus its start and length in seconds; command_for compares it with the stored note and
 * gives one update or nothing. The view tests pick a note, run a frame, then read that frame's
 * access nodes and commands. Those commands are not applied to the session, so the project stays
 * as built throughout a test.
 */
#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/note_inspector.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::app {
namespace {

using inspector::EditedNote;
using kit::i18n::Language;

// 120 BPM at 960 per quarter: 1920 ticks a second.
project::Project one_note(std::optional<float> confidence) {
    project::Project p = project::Project::create("Inspect");
    project::Note n;
    n.start = 1000;
    n.end = 2999;
    n.pitch = 64;
    n.velocity = 70;
    n.hand = project::Hand::Right;
    n.confidence = confidence;
    p.add_note(n);
    p.normalize_notes();
    return p;
}

struct Case {
    const char* name;
    void (*change)(EditedNote&);
    std::optional<project::Note> expected;  // none: nothing is sent
};

TEST(NoteInspectorEdit, EditedCopyBecomesOneUpdate) {
    const project::Project p = one_note(0.8f);
    const project::Note& note = p.notes.front();
    // Expected notes start from the stored note, so an accidental change to another field fails
    // the comparison. The parameter is a plain function pointer, so the lambdas can't capture p
    // and take their clock from a new project instead.
    const auto changed = [&](void (*f)(project::Note&)) {
        project::Note n = note;
        f(n);
        return std::optional(n);
    };
    const std::vector<Case> cases = {
        {"unchanged", [](EditedNote&) {}, std::nullopt},
        // Ticks 1000 and 2999 are not whole milliseconds; a round trip through seconds would move them.
        {"pitch only keeps both ticks", [](EditedNote& e) { e.note.pitch = 66; },
         changed([](project::Note& n) { n.pitch = 66; })},
        {"velocity only", [](EditedNote& e) { e.note.velocity = 1; }, changed([](project::Note& n) { n.velocity = 1; })},
        {"hand only", [](EditedNote& e) { e.note.hand = project::Hand::Left; },
         changed([](project::Note& n) { n.hand = project::Hand::Left; })},
        {"start moves both ends", [](EditedNote& e) { e.start_seconds = 2.0; },
         changed([](project::Note& n) {
             n.start = 3840;
             // The length stays 1999 ticks, so the end lands at about 3840 + 1999 = 5839; asking
             // the clock avoids assuming how it rounds.
             n.end = project::Project::create("").clock.tick_at_seconds(2.0 + 1999.0 / 1920.0);
         })},
        {"length", [](EditedNote& e) { e.length_seconds = 0.5; }, changed([](project::Note& n) {
             // A length edit sends the start through seconds too, so the expected start is what
             // the clock gives for 1000 / 1920 s. Half a second then adds 960 ticks.
             n.start = project::Project::create("").clock.tick_at_seconds(1000.0 / 1920.0);
             n.end = n.start + 960;
         })},
        {"ends on the same tick give one tick", [](EditedNote& e) { e.length_seconds = 0.0001; },
         changed([](project::Note& n) {
             // 0.0001 s is about 0.19 of a tick, too short to separate the ends, so the end is put
             // one tick after the start.
             n.start = project::Project::create("").clock.tick_at_seconds(1000.0 / 1920.0);
             n.end = n.start + 1;
         })},
    };
    for (const Case& c : cases) {
        EditedNote shown = inspector::edited_copy(note, p.clock);
        c.change(shown);
        const std::optional<WorkspaceCommand> got = inspector::command_for(shown, note, p.clock);
        if (!c.expected) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        EXPECT_EQ(got, std::optional<WorkspaceCommand>(cmd::Edit{engine::edit::UpdateNote{*c.expected}})) << c.name;
    }
}

TEST(NoteInspectorEdit, CopyCarriesSecondsOnTheProjectClock) {
    const project::Project p = one_note(std::nullopt);
    const EditedNote e = inspector::edited_copy(p.notes.front(), p.clock);
    EXPECT_DOUBLE_EQ(e.start_seconds, 1000.0 / 1920.0);
    EXPECT_DOUBLE_EQ(e.length_seconds, 1999.0 / 1920.0);
    // The exact ticks travel beside the seconds, which is what a pitch-only edit relies on.
    EXPECT_EQ(e.note, p.notes.front());
}

// The inspector alone in a 1200 px area, with the fixed-advance test font.
struct Rig {
    // The context points at this object's own session and selection, so a Rig must stay where it
    // was built: a copy would still point into the first one.
    explicit Rig(project::Project project) : session(std::move(project), {}) {
        test::use_fixed_fonts(h.ctx());
        vc.session = &session;
        vc.selection = &selection;
    }
    // Keeps the selection and the selected id in step. The id is not checked against the project,
    // so a test can select a note that is not there.
    void select(std::optional<std::uint64_t> id) {
        selection.clear();
        if (id) selection.insert(*id);
        vc.selected_note = id;
    }
    void frame() {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            gui::Ui ui(ctx, gui::WidgetId::from_key("area"), gui::Rect::from_min_size({}, {1200.0f, 200.0f}));
            // Emptied on each run, so a test sees what the latest run pushed and nothing from
            // earlier frames.
            commands.clear();
            shown = NoteInspector::edit_note(ui, vc, view, commands);
        });
    }
    gui::testing::Harness h;
    engine::Session session;
    Selection selection;
    ViewContext vc;
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    std::vector<WorkspaceCommand> commands;
    bool shown = false;
};

TEST(NoteInspectorView, ConfidenceOnlyForTranscribedNotes) {
    for (const bool transcribed : {true, false}) {
        Rig rig(one_note(transcribed ? std::optional(0.876f) : std::nullopt));
        rig.select(1);
        rig.frame();
        ASSERT_TRUE(rig.shown);
        EXPECT_TRUE(rig.commands.empty());
        const gui::AccessNode* confidence = rig.h.find(product_text(Language::English, "note.confidence"));
        if (transcribed) {
            ASSERT_NE(confidence, nullptr);
            // 87.6 percent is rounded to the nearest whole percent, not cut to 87.
            EXPECT_EQ(confidence->value, "88%");
        } else {
            EXPECT_EQ(confidence, nullptr);
        }
        EXPECT_NE(rig.h.find(product_text(Language::English, "note.pitch")), nullptr);
    }
}

TEST(NoteInspectorView, ShownOnlyForOneNoteTheProjectHolds) {
    Rig rig(one_note(std::nullopt));
    rig.select(7);  // removed by an edit
    rig.frame();
    EXPECT_FALSE(rig.shown);
    EXPECT_TRUE(rig.commands.empty());
    rig.select(std::nullopt);
    rig.frame();
    EXPECT_FALSE(rig.shown);
    rig.select(1);
    rig.frame();
    EXPECT_TRUE(rig.shown);
}

TEST(NoteInspectorView, ButtonsCloseDeleteAndAuditionWhatIsShown) {
    Rig rig(one_note(std::nullopt));
    rig.select(1);
    rig.frame();
    const gui::AccessNode* pitch = rig.h.find(product_text(Language::English, "note.pitch"));
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(pitch->value, "E4");
    // Drag the pitch field 25 points right: two and a half semitones, two applied.
    const gui::Vec2 from = pitch->rect.center();
    // Hover, press and move each get their own frame, so the field sees the press at the old
    // position before the pointer travels.
    rig.h.move_to(from);
    rig.frame();
    rig.h.press();
    rig.frame();
    rig.h.move_to(from + gui::Vec2{25.0f, 0.0f});
    rig.frame();
    ASSERT_EQ(rig.commands.size(), 1u);
    const auto* update = std::get_if<cmd::Edit>(&rig.commands[0]);
    ASSERT_NE(update, nullptr);
    const auto* note = std::get_if<engine::edit::UpdateNote>(&update->command);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->note.pitch, 66);
    EXPECT_EQ(note->note.start, 1000u);
    EXPECT_EQ(note->note.end, 2999u);
    rig.h.release();
    rig.frame();

    // Finds the button in the last frame's nodes, clicks it and runs one frame. A missing button
    // gives an empty list, so the comparison fails instead of a null pointer being read.
    const auto click = [&](std::string_view key) {
        const gui::AccessNode* n = rig.h.find(gui::AccessRole::Button, product_text(Language::English, key));
        if (n == nullptr) return std::vector<WorkspaceCommand>{};
        rig.h.click(n->rect.center());
        rig.frame();
        return rig.commands;
    };
    EXPECT_EQ(click("action.close"), std::vector<WorkspaceCommand>{cmd::SelectNote{std::nullopt}});
    EXPECT_EQ(click("action.delete"), std::vector<WorkspaceCommand>{cmd::Edit{engine::edit::DeleteNote{1}}});
    // The drag to 66 was never applied, so the audition uses the stored pitch 64 and velocity 70.
    EXPECT_EQ(click("note.audition"), (std::vector<WorkspaceCommand>{cmd::PreviewNote{64, 70}}));
}

}  // namespace
}  // namespace velmora::app
