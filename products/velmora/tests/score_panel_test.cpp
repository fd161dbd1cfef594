/*
 * Drives the score pane through a headless harness in three layers: the zoom row by itself, the
 * functions that turn chords into marks and staff interactions into workspace commands, and the
 * whole pane through PanelRig. The rig lays the pane out at a given size, replaces the staff
 * drawing and can inject one staff interaction. Tests look up a button in the accessibility tree
 * of the last frame, click its centre and run another frame, since the click takes effect only
 * while a frame is built. The resulting view state and commands are then read back.
 */
#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/score/score_panel.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using kit::i18n::Language;
namespace sp = score_panel;

// The strip's zoom row is the kit's: a zoom between the steps shows its own rounded
// percentage, the buttons move to the next step and each change asks for a repaint.
TEST(ScoreViewStrip, ZoomRowIsTheKitsZoomControls) {
    gui::testing::Harness h;
    test::use_fixed_fonts(h.ctx());
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    // The zoom is in thousandths: 1255 is 125.5 %, which rounds to the label 126%. It lies between
    // the steps 1250 and 1500, so zooming in must land on 1500 and not on 1255 plus a step.
    view.score_zoom = 1255;
    const auto frame = [&] {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            gui::Ui ui(ctx, gui::WidgetId::from_key("strip-test"), Rect::from_min_size({}, {600.0f, 28.0f}));
            gui::Ui row = ui.child_in_rect("row", ui.max_rect(), gui::Layout::right_to_left().with_cross(gui::Align::center));
            // The row edits a copy, which is kept only if the pass is. A discarded pass is built
            // again, and a click written straight to the view could then count twice.
            ViewState copy = view;
            view_strip::show(row, copy, true);
            if (!ctx.will_discard()) view = copy;
        });
    };
    const auto repaint_due = [&] { return h.ctx().repaint_signal()->is_due(h.clock().now_seconds() + 0.001); };
    frame();
    frame();
    const gui::AccessNode* percent = h.find(gui::AccessRole::Button, "126%");
    ASSERT_NE(percent, nullptr);
    // On screen: zoom out, the percentage, zoom in, although the row runs from the right.
    const gui::AccessNode* out = h.find(gui::AccessRole::Button, "Zoom out");
    const gui::AccessNode* in = h.find(gui::AccessRole::Button, "Zoom in");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_LT(out->rect.min.x, percent->rect.min.x);
    EXPECT_LT(percent->rect.min.x, in->rect.min.x);
    h.click(in->rect.center());
    // Takes the requests already due, looking a second ahead, so that the check after the next
    // frame sees the repaint asked for by the zoom change.
    h.ctx().repaint_signal()->take_due(h.clock().now_seconds() + 1.0);
    frame();
    EXPECT_EQ(view.score_zoom, 1500u);
    EXPECT_TRUE(repaint_due());
    frame();
    ASSERT_NE(h.find(gui::AccessRole::Button, "150%"), nullptr);
    // A click on the percentage itself goes back to 1000, whatever the zoom was.
    h.click(h.find(gui::AccessRole::Button, "150%")->rect.center());
    frame();
    EXPECT_EQ(view.score_zoom, 1000u);
}

TEST(ScoreChordMarks, OnTheTimelineInScoreOrder) {
    project::Project p = project::Project::create("Marks");
    // A mark is a segment index and a tick offset within that segment. G/B at 1000 lies in 0..1920
    // and gives {0, 1000}; Am at 3840 is both the end of segment 1 and the start of segment 2, and
    // belongs to the latter as {2, 0}. F at 9000 is past the last segment, so it gets no mark.
    p.chords = {{0, 960, "C", 1.0f}, {1000, 1900, "G/B", 1.0f}, {3840, 4000, "Am", 1.0f}, {9000, 9100, "F", 1.0f}};
    score::Timeline timeline;
    timeline.segments = {{0, 1920}, {1920, 3840}, {3840, 5760}};
    const std::vector<sp::ChordMark> marks = sp::chord_marks(p, timeline, true);
    const std::vector<sp::ChordMark> expected = {{"C", {0, 0}}, {"G/B", {0, 1000}}, {"Am", {2, 0}}};
    EXPECT_EQ(marks, expected);
    EXPECT_TRUE(sp::chord_marks(p, timeline, false).empty());
}

TEST(ScoreInteractions, EntriesBecomeCommands) {
    const engine::Session session(smoke::demo_study(), {});
    const project::Project& p = session.project();
    const std::uint64_t entry = *session.score().items.index_of_note(p.notes[5].id);
    // Interactions carry an entry index of the written score while edits carry a note id, so the
    // expected id is read back through the same entry.
    const std::uint64_t id = *engine::Session::score_entry(session.score(), entry);
    const project::Note& n = *p.note_by_id(id);
    // Seek and PlayFrom carry seconds, not ticks.
    const double at = p.clock.seconds_at_tick(n.start);
    // Ten past the number of entries, so no note answers to it. A click there still clears the
    // selection, while a step or a seek has no target and gives no command.
    const std::uint64_t outside = session.score().items.note_ids.size() + 10;
    struct Case {
        const char* name;
        sp::ScoreInteraction interaction;
        std::optional<WorkspaceCommand> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", std::monostate{}, std::nullopt},
        {"click a note", sp::interaction::NoteClicked{entry}, cmd::SelectNote{id}},
        {"click beside the notes", sp::interaction::NoteClicked{std::nullopt}, cmd::SelectNote{std::nullopt}},
        {"click past the score", sp::interaction::NoteClicked{outside}, cmd::SelectNote{std::nullopt}},
        {"step up", sp::interaction::StepInKey{entry, 1}, cmd::Edit{engine::edit::StepNoteInKey{id, 1}}},
        {"step past the score", sp::interaction::StepInKey{outside, -1}, std::nullopt},
        {"seek", sp::interaction::SeekTo{entry}, cmd::Seek{at}},
        {"play from", sp::interaction::PlayFrom{entry}, cmd::PlayFrom{at}},
        {"seek past the score", sp::interaction::SeekTo{outside}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sp::command_for(c.interaction, session), c.expected) << c.name;
    }
}

// The score pane alone over the demo study, at a chosen size.
struct PanelRig {
    PanelRig() : session(smoke::demo_study(), {}) {
        test::use_fixed_fonts(h.ctx());
        vc.session = &session;
        vc.selection = &selection;
        // Replaces the staff drawing: it records the area the pane hands out and reports the
        // queued interaction as if the user had made it. Clearing next makes it a one-shot, so a
        // later frame reports nothing. The lambda holds this, so a rig must stay where it was
        // built.
        parts.staff_area = [this](gui::Ui& pane, sp::ScoreViewModel& model) {
            staff = pane.max_rect();
            model.interaction = next;
            next = std::monostate{};
        };
    }
    void frame(gui::Vec2 size) {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            gui::Ui ui(ctx, gui::WidgetId::from_key("pane"), Rect::from_min_size({}, size));
            // The vertical spacing of 6 px is part of the heights the layout tests add up.
            ui.set_item_spacing({8.0f, 6.0f});
            commands.clear();
            workspace::score_panel(ui, vc, view, commands, parts);
        });
    }
    const gui::AccessNode* keyboard() const { return h.tree().find(gui::WidgetId::from_key("velm-keyboard")); }
    const gui::AccessNode* button(std::string_view key) const {
        return h.find(gui::AccessRole::Button, product_text(Language::English, key));
    }
    gui::testing::Harness h;
    engine::Session session;
    Selection selection;
    ViewContext vc;
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    sp::Parts parts;
    std::vector<WorkspaceCommand> commands;
    sp::ScoreInteraction next;
    Rect staff = Rect::nothing();
};

TEST(ScorePanelLayout, KeyboardStripNeedsRoom) {
    PanelRig rig;
    // 28 header + 6 spacing + 250 staff is the least room.
    rig.frame({1200.0f, 284.0f});
    ASSERT_NE(rig.keyboard(), nullptr);
    EXPECT_FLOAT_EQ(rig.keyboard()->rect.height(), 44.0f);
    // Two spacings are taken, above and below the staff, which leaves 200 px. The 250 px minimum
    // is therefore measured before the strip takes its share.
    EXPECT_FLOAT_EQ(rig.staff.height(), 284.0f - 28.0f - 6.0f - 6.0f - 44.0f);
    rig.frame({1200.0f, 283.0f});
    // One pixel less leaves 283 - 28 - 6 = 249 px, so the strip goes. The user's setting stays on,
    // and the strip can return once the pane grows.
    EXPECT_EQ(rig.keyboard(), nullptr);
    EXPECT_TRUE(rig.view.live_keyboard_shown);
    EXPECT_FLOAT_EQ(rig.staff.height(), 283.0f - 28.0f - 6.0f);
    // Without room the toggle does nothing.
    const gui::AccessNode* toggle = rig.button("view.keyboard");
    ASSERT_NE(toggle, nullptr);
    rig.h.click(toggle->rect.center());
    rig.frame({1200.0f, 283.0f});
    EXPECT_TRUE(rig.view.live_keyboard_shown);
    // A small pane still gets a 120 px staff area.
    rig.frame({1200.0f, 100.0f});
    // Only 100 - 28 - 6 = 66 px are left here, so the minimum decides and the staff reaches past
    // the pane's bottom.
    EXPECT_FLOAT_EQ(rig.staff.height(), 120.0f);
}

TEST(ScorePanelLayout, ViewStripChangesTheViewState) {
    PanelRig rig;
    const gui::Vec2 size{1200.0f, 400.0f};
    rig.frame(size);
    // A failed ASSERT leaves only this lambda, not the test, so the checks after a call still run.
    const auto click = [&](std::string_view key) {
        const gui::AccessNode* b = rig.button(key);
        ASSERT_NE(b, nullptr) << key;
        rig.h.click(b->rect.center());
        rig.frame(size);
    };
    click("view.keyboard");
    EXPECT_FALSE(rig.view.live_keyboard_shown);
    EXPECT_EQ(rig.keyboard(), nullptr);
    click("view.keyboard");
    EXPECT_TRUE(rig.view.live_keyboard_shown);
    click("harmony.on_score");
    EXPECT_FALSE(rig.view.score_chords_shown);

    const gui::AccessNode* percent = rig.h.find(gui::AccessRole::Button, "100%");
    ASSERT_NE(percent, nullptr);
    // The place is kept because the label will read differently once the zoom has changed, and a
    // search for 100% would then find nothing.
    const gui::Rect percent_rect = percent->rect;
    // The zoom icons carry the kit's own texts.
    const auto kit_button = [&](std::string_view key) {
        return rig.h.find(gui::AccessRole::Button, kit::i18n::kit_text(rig.h.ctx(), key));
    };
    const gui::AccessNode* in = kit_button("zoom.in");
    ASSERT_NE(in, nullptr);
    rig.h.click(in->rect.center());
    rig.frame(size);
    EXPECT_EQ(rig.view.score_zoom, 1250);
    rig.h.click(percent_rect.center());
    rig.frame(size);
    EXPECT_EQ(rig.view.score_zoom, 1000);
    // Set directly, then drawn once so the row is built from it. Zooming out from 550 must leave
    // it alone: the button goes no lower.
    rig.view.score_zoom = 550;
    rig.frame(size);
    const gui::AccessNode* out = kit_button("zoom.out");
    ASSERT_NE(out, nullptr);
    rig.h.click(out->rect.center());
    rig.frame(size);
    EXPECT_EQ(rig.view.score_zoom, 550);
}

TEST(ScorePanelLayout, StaffInteractionBecomesItsCommand) {
    PanelRig rig;
    const project::Note& n = rig.session.project().notes[3];
    rig.next = sp::interaction::NoteClicked{*rig.session.score().items.index_of_note(n.id)};
    rig.frame({1200.0f, 400.0f});
    EXPECT_EQ(rig.commands, std::vector<WorkspaceCommand>{cmd::SelectNote{n.id}});
    // The second frame shows that the interaction was reported once and is not repeated.
    rig.frame({1200.0f, 400.0f});
    EXPECT_TRUE(rig.commands.empty());
}

TEST(ScorePanelLayout, InspectorShowsAboveTheHeaderForOneNote) {
    PanelRig rig;
    const std::uint64_t id = rig.session.project().notes[0].id;
    rig.selection = {id};
    rig.vc.selected_note = id;
    rig.frame({1200.0f, 400.0f});
    const gui::AccessNode* pitch = rig.h.find(product_text(Language::English, "note.pitch"));
    ASSERT_NE(pitch, nullptr);
    const gui::AccessNode* toggle = rig.button("view.keyboard");
    ASSERT_NE(toggle, nullptr);
    // The label's bottom edge lies above the toggle's top edge, so the two rows do not overlap.
    // Opening the inspector must not issue an edit by itself, hence the empty commands.
    EXPECT_LT(pitch->rect.max.y, toggle->rect.min.y);
    EXPECT_TRUE(rig.commands.empty());
}

}  // namespace
}  // namespace velmora::app
