/*
 * Draws the staff area over the demo study in a test harness and checks the engraving, clicks,
 * zoom, following and the cached feed. StaffRig owns the session, view state and outputs; a test
 * sends input, runs a frame and reads the interaction or commands that frame left. The engraved
 * layout is fetched from GUI memory, so a frame has to run before note positions can be worked
 * out. Tests of the focus choice, the event mapping and the feed call those functions directly and
 * need no pane.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pane_fixture.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/score/staff_area.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/staff_view.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using gui::Vec2;
using kit::i18n::Language;
namespace sp = score_panel;

// The pane is the same rect for drawing and for the position arithmetic in head(), so the two
// agree.
const Rect kPane{{0.0f, 0.0f}, {1200.0f, 420.0f}};

// The staff pane alone over the demo study.
struct StaffRig {
    // The context points at the rig's own session and selection, so a rig has to stay where it was
    // built. Fixed fonts keep text sizes out of the results.
    StaffRig() : session(smoke::demo_study(), {}) {
        test::use_fixed_fonts(h.ctx());
        vc.session = &session;
        vc.selection = &selection;
    }
    void frame() {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            gui::Ui pane(ctx, gui::WidgetId::from_key("pane"), kPane);
            // Both outputs are reset inside the callback, so they hold what the last pass
            // produced, even when the harness runs the body more than once for a frame.
            commands.clear();
            interaction = std::monostate{};
            const project::Project& p = session.project();
            // The marks are kept in a local that lasts as long as the model built from them in
            // this pass.
            const std::vector<sp::ChordMark> chords =
                sp::chord_marks(p, session.score().timeline, view.score_chords_shown);
            sp::ScoreViewModel model{follow,  commands, view, p, session, chords, vc, gui::Color32{}, true,
                                     std::nullopt, std::nullopt, interaction};
            sp::staff_area(pane, model);
        });
    }
    // Reads the engraving the view stored under its own id. The tests check the pointer, as there
    // is no engraving before the first frame.
    std::shared_ptr<const staff::StaffLayout> layout() {
        return h.ctx().memory().get_shared<staff::StaffLayout>(sp::staff_view_id().with(staff::engraving_memory_key));
    }
    // The screen point of note head `k` while the score is not scrolled.
    Vec2 head(std::size_t k) {
        const auto l = layout();
        const Rect offered = sp::staff_rect(kPane);
        // The view works with at least 120 points of height, and a taller layout replaces that
        // height below. An offered 400 with a layout of 200 passes (400, 200) to origin_offset, a
        // layout of 600 passes (600, 600).
        const float h0 = std::max(offered.height(), 120.0f);
        const float lh = staff::StaffView::layout_height(*l);
        const Vec2 origin{offered.min.x, offered.min.y + staff::StaffView::origin_offset(std::max(lh, h0), lh)};
        const staff::PlacedNote& n = l->placements.notes.at(k);
        // Head positions are relative to the layout, so the origin on the screen has to be added.
        return origin + Vec2{n.head_x, n.head_y};
    }
    gui::testing::Harness h;
    engine::Session session;
    Selection selection;
    ViewContext vc;
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    bool follow = true;
    std::vector<WorkspaceCommand> commands;
    sp::ScoreInteraction interaction;
};

TEST(StaffArea, DrawsTheDemoStudyOnTwoStaves) {
    StaffRig rig;
    rig.frame();
    const auto layout = rig.layout();
    ASSERT_TRUE(layout);
    ASSERT_FALSE(layout->systems.empty());
    EXPECT_FLOAT_EQ(layout->staff_space, 8.5f) << "zoom 1000 per mille";
    std::size_t pieces = 0;
    // An item with note id 0 is no note piece and is left out of the count.
    for (const std::uint64_t id : rig.session.score().items.note_ids) pieces += id != 0 ? 1 : 0;
    std::printf("systems %zu, note heads %zu, note pieces %zu\n", layout->systems.size(),
                layout->placements.notes.size(), pieces);
    EXPECT_EQ(layout->placements.notes.size(), pieces) << "every note piece has a head";
    // Five lines on each of the two staves of every system, inside the pane.
    std::size_t lines = 0;
    // Goes through the orders from background to tooltip, so the count does not depend on the
    // layer the staff is drawn on.
    for (std::uint32_t order = gui::layer_order::kBackground; order <= gui::layer_order::kTooltip; ++order)
        for (const gui::ClippedShape* s : rig.h.shapes_on(order, gui::ShapeKind::line))
            lines += kPane.contains_rect(s->bounds) ? 1 : 0;
    // Two staves of five lines make ten per system, so two systems need at least 20. It is a lower
    // bound because other line shapes inside the pane are counted too.
    EXPECT_GE(lines, 10 * layout->systems.size());
    // An idle frame keeps the measures it was fed.
    const auto feed = sp::staff_feed(rig.h.ctx(), rig.session, true);
    rig.frame();
    EXPECT_EQ(sp::staff_feed(rig.h.ctx(), rig.session, true), feed);
}

TEST(StaffArea, ClickOnANoteHeadSelectsItsNote) {
    StaffRig rig;
    rig.frame();
    const auto layout = rig.layout();
    ASSERT_TRUE(layout);
    // Index 3 is read here and again in head(3), so the layout needs at least four heads.
    ASSERT_GT(layout->placements.notes.size(), 3u);
    // The reference points into the layout; the shared pointer above keeps it valid through the
    // frames that follow.
    const staff::PlacedNote& n = layout->placements.notes[3];
    rig.h.click(rig.head(3));
    rig.frame();
    ASSERT_TRUE(std::holds_alternative<sp::interaction::NoteClicked>(rig.interaction));
    // The id in the engraving is not the project's note id; score_entry translates it to the one
    // SelectNote and note_by_id take.
    const std::optional<std::uint64_t> id = engine::Session::score_entry(rig.session.score(), n.note_id);
    ASSERT_TRUE(id);
    // The rig draws the staff area without the score pane around it, so the test does the step
    // from interaction to command itself.
    EXPECT_EQ(sp::command_for(rig.interaction, rig.session), WorkspaceCommand{cmd::SelectNote{*id}});
    // The note lies in the measure its head is drawn in.
    const auto feed = sp::staff_feed(rig.h.ctx(), rig.session, true);
    EXPECT_EQ(sp::measure_at(feed->measures, rig.session.project().note_by_id(*id)->start), n.view_measure);
}

// The whole score pane with the staff area in it: clicks come back as the pane's commands.
TEST(StaffArea, ClicksInTheScorePaneBecomeCommands) {
    StaffRig rig;
    Rect pane = Rect::nothing();
    // Notes the rect the score pane hands to its staff part, then draws the staff there as usual.
    const sp::Parts parts{{}, [&](gui::Ui& ui, sp::ScoreViewModel& model) {
                              pane = ui.max_rect();
                              sp::staff_area(ui, model);
                          }};
    // Used in place of rig.frame(), which would draw the staff area alone at kPane and without the
    // pane's own handling of clicks.
    const auto frame = [&] {
        rig.h.frame([&](gui::Context& ctx) {
            theme::sync_frame(rig.view.appearance, ctx);
            gui::Ui ui(ctx, gui::WidgetId::from_key("panel"), Rect::from_min_size({}, {1200.0f, 460.0f}));
            ui.set_item_spacing({8.0f, 6.0f});
            rig.commands.clear();
            workspace::score_panel(ui, rig.vc, rig.view, rig.commands, parts);
        });
    };
    frame();
    const auto layout = rig.layout();
    ASSERT_TRUE(layout);
    // The staff starts lower than in the other tests, so rig.head() would miss; the origin below
    // follows the same arithmetic with the rect noted above.
    ASSERT_GT(pane.min.y, 0.0f) << "below the header";
    const Rect offered = sp::staff_rect(pane);
    const float lh = staff::StaffView::layout_height(*layout);
    const Vec2 origin{offered.min.x, offered.min.y + staff::StaffView::origin_offset(
                                                         std::max(lh, std::max(offered.height(), 120.0f)), lh)};

    const staff::PlacedNote& n = layout->placements.notes.at(5);
    rig.h.click(origin + Vec2{n.head_x, n.head_y});
    frame();
    const std::optional<std::uint64_t> id = engine::Session::score_entry(rig.session.score(), n.note_id);
    ASSERT_TRUE(id);
    // The whole list is compared, so a second selection from the same click would fail too.
    EXPECT_EQ(test::pushed<cmd::SelectNote>(rig.commands), std::vector<cmd::SelectNote>{{*id}});

    // Between the staves in the middle of the second measure: no note head there.
    const staff::StaffSystem& system = layout->systems.at(0);
    ASSERT_GT(system.measures.size(), 1u);
    const staff::PlacedMeasure& m = system.measures[1];
    const float s = layout->staff_space;
    // Five lines span four staff spaces, so 4 * s leads from the top line of the first staff to
    // its bottom line, and half the gap more is midway between the staves. At a staff space of 8.5
    // that is 34 points plus half the gap.
    const Vec2 gap{(m.left_x + m.right_x) / 2, system.top_y + system.first_staff_offset + 4 * s + system.staff_gap / 2};
    // Guards the choice of the point: on a note head the click would select and not seek.
    ASSERT_FALSE(staff::StaffLayout::note_at(layout->placements.notes, gap.x, gap.y, s));
    rig.h.clock().advance(1.0);  // not a double click
    rig.h.click(origin + gap);
    frame();
    const auto feed = sp::staff_feed(rig.h.ctx(), rig.session, true);
    // The click is in the middle of the measure, but the seek goes to the measure's start.
    const double at = rig.session.project().clock.seconds_at_tick(feed->measures.at(m.view_measure).start_tick);
    EXPECT_EQ(test::pushed<cmd::Seek>(rig.commands), std::vector<cmd::Seek>{{at}});
    EXPECT_EQ(m.view_measure, 1u);
}

TEST(StaffArea, ZoomGestureOverThePane) {
    struct Case {
        const char* name;
        std::uint16_t from;
        float factor;
        Vec2 pointer;
        std::uint16_t expected;
    };
    const Vec2 inside = kPane.center();
    const Vec2 outside{1300.0f, 200.0f};
    // The new zoom is the stored one, held to 550 to 2400, times the factor, and held to that
    // range again. So 2000 by 10 ends at 2400 and 1000 by 0.01 at 550, while a stored 3000 counts
    // as 2400 and gives 1200, not 1500. The last two rows must leave the zoom alone.
    const std::vector<Case> cases = {
        {"pinch out", 1000, 1.5f, inside, 1500},
        {"held at the top", 2000, 10.0f, inside, 2400},
        {"held at the bottom", 1000, 0.01f, inside, 550},
        {"a stored zoom off the range counts as clamped", 3000, 0.5f, inside, 1200},
        {"too small a change", 1000, 1.00005f, inside, 1000},
        {"pointer beside the pane", 1000, 1.5f, outside, 1000},
    };
    for (const Case& c : cases) {
        StaffRig rig;
        rig.view.score_zoom = c.from;
        rig.frame();
        // Pointer and gesture are both in place before the frame, as the position decides whether
        // the pane takes the zoom.
        rig.h.move_to(c.pointer).zoom(c.factor);
        rig.frame();
        EXPECT_EQ(rig.view.score_zoom, c.expected) << c.name;
        const float scale = static_cast<float>(std::clamp<std::uint16_t>(c.expected, 550, 2400)) / 1000.0f;
        // The engraving has to be at the new size after that same frame: a zoom of 1500 gives a
        // staff space of 12.75.
        EXPECT_NEAR(rig.layout()->staff_space, 8.5f * scale, 1e-4f) << c.name << ": the engraving takes the zoom";
    }
}

TEST(StaffArea, FollowsThePlayheadOrTheSelectedNote) {
    const engine::Session session(smoke::demo_study(), {});
    const std::vector<score::TimelineMeasure> measures =
        score::timeline_measures(session.score(), session.project().clock.ppq());
    ASSERT_GT(measures.size(), 3u);
    const score::TimelineMeasure& third = measures[2];
    // Ten ticks past the start is inside the third measure, whose index is 2 in the expected
    // values.
    const std::uint64_t playhead = third.start_tick + 10;
    const project::Note* late = nullptr;
    // Keeps the last note that starts in the fourth measure; the pointer stays valid because the
    // session is const and outlives the cases.
    for (const project::Note& n : session.project().notes)
        if (n.start >= measures[3].start_tick && n.start < measures[3].end_tick) late = &n;
    ASSERT_NE(late, nullptr);
    struct Case {
        const char* name;
        bool flag;
        const project::Note* selected;
        bool playing;
        sp::StaffFocus expected;
    };
    // A selected note wins while playback is stopped, whatever the flag says. While playing the
    // selection is ignored and the flag alone decides about following. The focus names the
    // playhead's measure even when following is off.
    const std::vector<Case> cases = {
        {"follow on, stopped", true, nullptr, false, {true, 2, playhead}},
        {"follow on, playing", true, nullptr, true, {true, 2, playhead}},
        {"follow off, nothing selected", false, nullptr, false, {false, 2, playhead}},
        {"follow off, a note selected", false, late, false, {true, 3, late->start}},
        {"follow off, a note selected while playing", false, late, true, {false, 2, playhead}},
        {"follow on, a note selected", true, late, false, {true, 3, late->start}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sp::staff_focus(c.flag, c.selected, c.playing, playhead, measures), c.expected) << c.name;
    // A measure's end tick is not part of it, so a playhead exactly on the last end tick lies in
    // no measure.
    const std::uint64_t end = measures.back().end_tick;
    EXPECT_EQ(sp::staff_focus(true, nullptr, true, end, measures).measure, std::nullopt) << "past the score";
}

// Following the playhead into a system below the view scrolls there with the GUI's scroll
// animation: sampled frame by frame the offset climbs over the animation's duration (the
// distance at 1000 points per second, 0.1 s to 0.3 s) and settles with the system in view.
TEST(StaffArea, FollowAnimatesToTheNextSystem) {
    StaffRig rig;
    // The largest zoom spreads the study over more systems, so that the last one starts below the
    // view.
    rig.view.score_zoom = 2400;
    // Lets the view come to rest at offset 0 before the playhead is moved.
    for (int i = 0; i < 4; ++i) rig.frame();
    const auto layout = rig.layout();
    ASSERT_GT(layout->systems.size(), 2u);
    const gui::WidgetId area = gui::WidgetId::from_key("velm-score");
    const auto offset = [&] { return rig.h.ctx().memory().get_or_default<gui::ScrollState>(area).offset.y; };
    ASSERT_EQ(offset(), 0.0f);
    // The playhead inside the last measure, in the last system.
    const std::vector<score::TimelineMeasure> measures =
        score::timeline_measures(rig.session.score(), rig.session.project().clock.ppq());
    rig.vc.playhead = rig.session.project().clock.seconds_at_tick(measures.back().start_tick + 10);
    const double start = rig.h.clock().now_seconds();
    std::vector<std::pair<double, float>> samples;
    // Thirty frames at 60 a second are half a second, longer than the longest animation of 0.3 s,
    // so the last sample is the settled offset.
    for (int i = 0; i < 30; ++i) {
        rig.frame();
        samples.emplace_back(rig.h.clock().now_seconds() - start, offset());
    }
    const float target = samples.back().second;
    ASSERT_GT(target, 50.0f);
    // A way of 200 points takes 0.2 s, which is 12 frames, so between 10 and 14 samples may lie on
    // the way.
    const double duration = gui::scroll_duration(gui::ScrollAnimation{}, target);
    std::size_t moving = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].first);
        // The offset may rest but must not go back between two frames.
        EXPECT_LE(samples[i].second, samples[i + 1].second);
        if (samples[i].second > 0.0f && samples[i].second < target) ++moving;
    }
    // At 60 frames a second: every frame inside the duration shows a position on the way.
    EXPECT_GE(moving, static_cast<std::size_t>(duration * 60.0) - 2);
    EXPECT_LE(moving, static_cast<std::size_t>(duration * 60.0) + 2);
    // The last system is in view at the end.
    const staff::StaffSystem& last = layout->systems.back();
    // Subtracting the scroll offset turns the layout position into one within the view.
    EXPECT_LE(last.bottom_y - target, kPane.height());
}

TEST(StaffArea, ViewEventsBecomeInteractions) {
    const engine::Session session(smoke::demo_study(), {});
    const project::Project& p = session.project();
    const std::vector<score::TimelineMeasure> measures = score::timeline_measures(session.score(), p.clock.ppq());
    ASSERT_GT(measures.size(), 2u);
    using K = staff::StaffViewEventKind;
    const std::uint64_t start = measures[2].start_tick;
    // The number of measures is the first index that is no measure.
    const std::uint64_t past = measures.size();
    struct Case {
        const char* name;
        staff::StaffViewEvent event;
        sp::ScoreInteraction expected;
        std::optional<WorkspaceCommand> command;
    };
    const double at = p.clock.seconds_at_tick(start);
    // The second field of an event is a note for a drag and a measure index for a click, and the
    // third is the drag's distance in steps. A drag of 0 steps and a click on index `past` must
    // both end in no interaction.
    const std::vector<Case> cases = {
        {"nothing", {}, std::monostate{}, std::nullopt},
        {"drag up two steps", {K::PitchDragged, 7, 2}, sp::interaction::StepInKey{7, 2}, std::nullopt},
        {"drag back to where it was", {K::PitchDragged, 7, 0}, std::monostate{}, std::nullopt},
        {"click a measure", {K::ItemClicked, 2, 0}, sp::interaction::SeekToTick{start}, cmd::Seek{at}},
        {"double-click a measure", {K::ItemDoubleClicked, 2, 0}, sp::interaction::PlayFromTick{start},
         cmd::PlayFrom{at}},
        {"click past the measures", {K::ItemClicked, past, 0}, std::monostate{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const sp::ScoreInteraction got = sp::interaction_of(c.event, measures);
        EXPECT_EQ(got, c.expected) << c.name;
        // The command for a drag is not compared; its note number 7 is a literal and not an id
        // taken from the study.
        if (!std::holds_alternative<sp::interaction::StepInKey>(got)) {
            EXPECT_EQ(sp::command_for(got, session), c.command) << c.name;
        }
    }
}

// The comparisons are between the returned pointers, not the contents: equal means the stored feed
// was handed out again, unequal that a new one was built.
TEST(StaffArea, FeedIsRebuiltOnlyForANewProjectOrChordsFlag) {
    engine::Session session(smoke::demo_study(), {});
    gui::testing::Harness h;
    const auto first = sp::staff_feed(h.ctx(), session, true);
    EXPECT_EQ(sp::staff_feed(h.ctx(), session, true), first);
    EXPECT_FALSE(first->measures.empty());
    EXPECT_EQ(first->chords.size(), written::chord_placements(session.project(), session.score()).size());
    // The chords flag is part of what the stored feed is matched on, so hiding the chords may not
    // return the first feed.
    const auto hidden = sp::staff_feed(h.ctx(), session, false);
    EXPECT_NE(hidden, first);
    EXPECT_TRUE(hidden->chords.empty());
    const std::uint64_t id = session.project().notes[0].id;
    // The edit has to succeed; a refused one would leave the project as it was and make the next
    // comparison meaningless.
    ASSERT_TRUE(session.apply_edit(engine::edit::StepNoteInKey{id, 1}).has_value());
    const auto edited = sp::staff_feed(h.ctx(), session, false);
    EXPECT_NE(edited, hidden) << "an edit makes a new project";
    EXPECT_EQ(sp::staff_feed(h.ctx(), session, false), edited);
}

}  // namespace
}  // namespace velmora::app
