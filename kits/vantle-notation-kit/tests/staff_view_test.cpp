/*
 * Checks the staff view from the hit test on note heads up to whole frames with pointer and key
 * input. The first tests call static functions on notes and inputs built by hand. The later ones
 * use a rig that holds a small score, shows it through the harness and compares the single event
 * each frame returns. A rig needs one frame before its layout, its origin or the screen point of a
 * note can be read, and scripted input takes effect in the frame run after it.
 */
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/score/written_score.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/staff_view.hpp"

namespace velmora::staff {
namespace {

using gui::Vec2;
using Kind = StaffViewEventKind;

PlacedNote head(std::uint64_t id, float x, float y, bool whole = false) {
    PlacedNote n;
    n.note_id = id;
    n.head_x = x;
    n.head_y = y;
    n.head_style = whole ? HeadStyle{1, 0, 0, 0} : HeadStyle{};
    return n;
}

// Turns the index found into the note's id, so that results can be compared between lists in
// different orders.
std::optional<std::uint64_t> hit_id(std::span<const PlacedNote> notes, float x, float y, float s = 8.5f) {
    const auto i = StaffLayout::note_at(notes, x, y, s);
    return i ? std::optional{notes[*i].note_id} : std::nullopt;
}

TEST(NoteHeadHit, ReachByHeadKind) {
    const float s = 8.5f;
    struct Case {
        const char* name;
        PlacedNote note;
        float dx_spaces;
        float dy_spaces;
        bool hit;
    };
    // With 8.5 px to the space, a whole note is hit at 1.09 spaces (9.265 px) and missed at 1.10
    // (9.35 px). Heads with a stem end between 0.83 and 0.85 spaces, and the vertical reach ends
    // between 0.55 and 0.56.
    const Case cases[] = {
        {"whole note at 1.09 spaces", head(1, 0, 0, true), 1.09f, 0.0f, true},
        {"whole note at 1.10 spaces", head(1, 0, 0, true), 1.10f, 0.0f, false},
        {"whole note to the left", head(1, 0, 0, true), -1.09f, 0.0f, true},
        {"quarter at 0.83 spaces", head(1, 0, 0), 0.83f, 0.0f, true},
        {"quarter at 0.85 spaces", head(1, 0, 0), 0.85f, 0.0f, false},
        {"half note (stem) at 0.85 spaces", [] { auto n = head(1, 0, 0); n.head_style = {1, 1, 0, 0}; return n; }(), 0.85f, 0.0f, false},
        {"0.55 spaces up", head(1, 0, 0), 0.0f, 0.55f, true},
        {"0.56 spaces up", head(1, 0, 0), 0.0f, 0.56f, false},
    };
    for (const Case& c : cases) {
        const PlacedNote notes[] = {c.note};
        EXPECT_EQ(hit_id(notes, c.dx_spaces * s, c.dy_spaces * s).has_value(), c.hit) << c.name;
    }
}

// The widened reach holds for a whole note wherever it stands in the list.
TEST(NoteHeadHit, WholeNoteReachDoesNotDependOnListOrder) {
    const float s = 8.5f;
    const PlacedNote far_quarter = head(1, 500, 0);
    const PlacedNote whole = head(2, 0, 0, true);
    // Inside both boxes only when the whole note is widened: 1.0 space right of it.
    const PlacedNote near_quarter = head(3, 1.0f * s + 0.8f * s, 0);
    // 1.05 spaces lies beyond a quarter's reach but within a whole note's, so the hit fails if the
    // reach is taken from the wrong note of the list.
    for (const auto& notes : {std::vector{far_quarter, whole}, std::vector{whole, far_quarter}}) {
        EXPECT_EQ(hit_id(notes, 1.05f * s, 0.0f), std::optional<std::uint64_t>{2});
    }
    // The quarter stands at 1.8 spaces. From 1.05 it is 0.75 away and beats the whole note at
    // 1.05. From 0.9 both are 0.9 away, which is past the quarter's reach, so the whole note is
    // left.
    for (const auto& notes : {std::vector{near_quarter, whole}, std::vector{whole, near_quarter}}) {
        EXPECT_EQ(hit_id(notes, 1.05f * s, 0.0f), std::optional<std::uint64_t>{3}) << "the nearer head wins";
        EXPECT_EQ(hit_id(notes, 0.9f * s, 0.0f), std::optional<std::uint64_t>{2});
    }
    // The point at 2 is 2 px from both heads, at 0 and at 4.
    const std::vector tie = {head(4, 0, 0), head(5, 4, 0)};
    EXPECT_EQ(hit_id(tie, 2.0f, 0.0f), std::optional<std::uint64_t>{4}) << "equal distances: the first in the list";
}

TEST(NoteHeadHit, SameHeadWhateverTheOrder) {
    // The fixed seed repeats the same rounds on each run with the same standard library.
    std::mt19937 rng(52);
    std::uniform_real_distribution<float> pos(0.0f, 40.0f);
    std::uniform_int_distribution<int> kind(0, 2);
    int hits = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<PlacedNote> notes;
        for (std::uint64_t id = 1; id <= 6; ++id) {
            PlacedNote n = head(id, pos(rng), pos(rng), false);
            const int k = kind(rng);
            n.head_style = k == 0 ? HeadStyle{1, 0, 0, 0} : k == 1 ? HeadStyle{1, 1, 0, 0} : HeadStyle{};
            notes.push_back(n);
        }
        const float x = pos(rng), y = pos(rng);
        const auto want = hit_id(notes, x, y);
        if (want) ++hits;
        // The result from the unshuffled list is the reference for five shuffles. An exact tie
        // would go to the first in the list and so change with the order; the random positions are
        // relied on not to produce one.
        for (int k = 0; k < 5; ++k) {
            std::shuffle(notes.begin(), notes.end(), rng);
            ASSERT_EQ(hit_id(notes, x, y), want) << "round " << round;
        }
    }
    std::printf("shuffle rounds with a hit: %d of 2000\n", hits);
    // A miss is also the same in any order, so the test would prove little if nearly all rounds
    // missed.
    EXPECT_GT(hits, 200);
}

TEST(StaffViewFrame, OriginOffsetAndCursorFraction) {
    // The spare heights are 60, 20 and -50. Half of 60 would be 30 but 24 is expected, half of 20
    // gives 10, and a layout taller than its view gets 0.
    EXPECT_FLOAT_EQ(StaffView::origin_offset(260.0f, 200.0f), 24.0f) << "not 30";
    EXPECT_FLOAT_EQ(StaffView::origin_offset(220.0f, 200.0f), 10.0f);
    EXPECT_FLOAT_EQ(StaffView::origin_offset(150.0f, 200.0f), 0.0f);

    std::vector<score::TimelineMeasure> items(3);
    items[0].start_tick = 100, items[0].end_tick = 100;  // no length
    items[1].start_tick = 100, items[1].end_tick = 300;
    items[2].start_tick = 300, items[2].end_tick = 200;  // end before start
    struct Case {
        std::uint64_t item;
        std::uint64_t now;
        std::optional<float> fraction;
    };
    // Measure 1 runs from 100 to 300, so 150 is 50 / 200 = 0.25 and 900 is held at 1. A measure
    // without a positive length must not divide by it: its fraction is 0 up to the start and 1
    // after it. Item 3 is past the three measures and has no cursor.
    const Case cases[] = {{0, 100, 0.0f}, {0, 101, 1.0f}, {0, 50, 0.0f}, {1, 150, 0.25f},
                          {1, 900, 1.0f}, {2, 301, 1.0f}, {3, 0, std::nullopt}};
    for (const Case& c : cases) {
        StaffViewInput input;
        input.source.measures = items;
        input.cursor_item = c.item;
        input.now = c.now;
        const auto cursor = StaffView::cursor_of(input);
        // Stops the test on a mismatch, so the expected fraction is known to exist where it is
        // dereferenced below.
        ASSERT_EQ(cursor.has_value(), c.fraction.has_value()) << c.item << " at " << c.now;
        if (cursor) {
            EXPECT_EQ(cursor->view_measure, c.item);
            EXPECT_FLOAT_EQ(cursor->fraction, *c.fraction) << c.item << " at " << c.now;
        }
    }
    // With occurrences the cursor item indexes those and shows in the measure they play.
    std::vector<score::TimelineMeasure> played(2);
    // Occurrence 1 plays measure 2 from 1000 to 1400, so at 1100 the fraction is 100 / 400 = 0.25
    // and the cursor shows in measure 2, not 1.
    played[1].measure_index = 2;
    played[1].start_tick = 1000, played[1].end_tick = 1400;
    for (std::uint64_t i = 0; i < 3; ++i) items[i].measure_index = i;
    StaffViewInput input;
    input.source.measures = items;
    input.source.occurrences = std::span<const score::TimelineMeasure>(played);
    input.cursor_item = 1;
    input.now = 1100;
    const auto cursor = StaffView::cursor_of(input);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->view_measure, 2u);
    EXPECT_FLOAT_EQ(cursor->fraction, 0.25f);
    // Index 2 would still be valid among the three measures; the two occurrences set the limit.
    input.cursor_item = 2;
    EXPECT_FALSE(StaffView::cursor_of(input)) << "past the occurrences";
}

// A one-staff score of four measures: a whole note in the first, four quarters in the second.
struct ViewRig {
    gui::testing::Harness h;
    score::WrittenScore written;
    std::vector<score::TimelineMeasure> measures;
    kit::FollowState follow;
    StaffViewInput input;
    gui::Rect rect{{0, 0}, {900, 260}};
    bool editable = true;
    bool with_menu = true;
    StaffViewEvent last;
    gui::Rect allocated;
    gui::WidgetId id = gui::WidgetId::from_key("velm-score");

    ViewRig() {
        using L = score::StaffLetter;
        auto part = test::part_of(4, 1);
        test::add_note(part.measures[0], 0, 1920, L::C, 0, 5);
        // The quarters follow the whole note in the layout's list, so index 0 is the whole note
        // and index 2 the second quarter.
        for (std::uint32_t i = 0; i < 4; ++i) test::add_note(part.measures[1], i * 480, 480, L::E, 0, 5);
        written.score.parts.push_back(part);
        measures = test::timeline_of(part);
        input.source = test::input_of(measures);
        // The input points at the rig's own score, and below at its follow state. A copied rig
        // would still point into the one it was copied from.
        input.source.score = &written;
        input.zoom_set = 1;
        input.zoom = 1.0f;
        input.follow_state = &follow;
    }
    // Returns a reference to the stored event, which the next frame overwrites; copy it to compare
    // two frames.
    const StaffViewEvent& frame() {
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), {{0, 0}, {1000, 700}});
            const NoteMenuBody body = [](gui::Context&, const gui::Response& response, const NoteMenuTarget&) {
                // The menu is an empty popup opened under the id derived from the response.
                gui::popup_below(response, gui::popup_id_for(response.id), [](gui::Ui&) {});
            };
            last = StaffView::show(ui, id, input, rect, editable, with_menu ? body : NoteMenuBody{});
            allocated = ui.min_rect();
        });
        return last;
    }
    std::shared_ptr<const StaffLayout> layout() { return h.ctx().memory().get_shared<StaffLayout>(id.with(engraving_memory_key)); }
    Vec2 origin() {
        const auto l = layout();
        const float height = std::max(StaffView::layout_height(*l), std::max(rect.height(), 120.0f));
        return {rect.min.x, rect.min.y + StaffView::origin_offset(height, StaffView::layout_height(*l))};
    }
    // The screen point of note `k` in list order.
    Vec2 head_point(std::size_t k) {
        // The layout pointer is a temporary here, so the note stays valid only while something
        // else, such as the context's memory, holds the layout. A missing index throws.
        const PlacedNote& n = layout()->placements.notes.at(k);
        return origin() + Vec2{n.head_x, n.head_y};
    }
    std::uint64_t engravings() { return h.ctx().extension<EngravingCount>().engravings; }
};

TEST(StaffViewFrame, AllocatesAtLeast120AndEngravesOnlyOnChange) {
    ViewRig rig;
    // 80 is below the minimum height of 120, so the allocated height cannot come from the rect.
    rig.rect = {{0, 0}, {900, 80}};
    rig.frame();
    const auto layout = rig.layout();
    ASSERT_TRUE(layout);
    EXPECT_FLOAT_EQ(rig.allocated.height(), std::max(120.0f, StaffView::layout_height(*layout)));
    EXPECT_GE(StaffView::layout_height(*layout), layout->systems.back().bottom_y) << "the lowest notes stay inside";
    EXPECT_FLOAT_EQ(rig.allocated.width(), layout->content_width);
    const std::uint64_t once = rig.engravings();
    EXPECT_EQ(once, 1u);
    for (int i = 0; i < 5; ++i) rig.frame();
    EXPECT_EQ(rig.engravings(), once) << "idle frames engrave nothing";
    // Zoom is part of what the engraving depends on, so changing it costs exactly one more.
    rig.input.zoom = 1.5f;
    rig.frame();
    EXPECT_EQ(rig.engravings(), once + 1);
}

TEST(StaffViewFrame, OneEventPerFrame) {
    ViewRig rig;
    rig.frame();
    ASSERT_EQ(rig.layout()->placements.notes.size(), 5u);
    const Vec2 whole = rig.head_point(0);
    const Vec2 quarter = rig.head_point(2);
    struct Step {
        const char* name;
        std::function<void(gui::testing::Harness&)> act;
        StaffViewEvent want;
    };
    const PlacedNote& q = rig.layout()->placements.notes[2];
    // Halfway between the second and third quarters and 30 px above the head, far outside the
    // vertical reach of about 4.7 px, yet still in the measure with index 1.
    const Vec2 empty_in_measure_2 = rig.origin() + Vec2{(q.head_x + rig.layout()->placements.notes[3].head_x) / 2, q.head_y - 30};
    const Step steps[] = {
        {"click on the whole note", [&](auto& h) { h.click(whole); }, {Kind::NoteClicked, rig.layout()->placements.notes[0].note_id, 0}},
        {"nothing happens", [](auto&) {}, {}},
        {"click between heads", [&](auto& h) { h.step(1.0).click(empty_in_measure_2); }, {Kind::ItemClicked, 1, 0}},
        {"click outside the measures", [&](auto& h) { h.step(1.0).click({5, 5}); }, {}},
    };
    // The empty step after the first click shows that an event is not reported again in the next
    // frame.
    for (const Step& s : steps) {
        s.act(rig.h);
        EXPECT_EQ(rig.frame(), s.want) << s.name;
    }
    // A double-click on a note names its item, never the note.
    rig.h.step(1.0).click(quarter);
    // step(1.0) lets enough time pass for this to count as a new single click. The next click
    // comes without it and makes the pair a double-click, whose event carries item index 1.
    EXPECT_EQ(rig.frame().kind, Kind::NoteClicked);
    rig.h.click(quarter);
    EXPECT_EQ(rig.frame(), (StaffViewEvent{Kind::ItemDoubleClicked, 1, 0}));

    // A drag of one staff space up: nothing while it runs, two steps on release.
    rig.h.step(1.0).move_to(quarter).press();
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
    // At zoom 1 a space is 8.5 px and a pitch step half of that, so 8.5 px up makes the two steps
    // expected on release. The sideways pixel added next changes nothing.
    rig.h.move_to(quarter + Vec2{0, -8.5f});
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
    rig.h.move_to(quarter + Vec2{1, -8.5f});
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
    EXPECT_FALSE(rig.h.sinks().cursors.empty());
    EXPECT_EQ(rig.h.sinks().cursors.back(), gui::CursorIcon::ResizeVertical);
    rig.h.release();
    EXPECT_EQ(rig.frame(), (StaffViewEvent{Kind::PitchDragged, rig.layout()->placements.notes[2].note_id, 2}));

    // A drag past the click tolerance but less than half a space up reports nothing.
    rig.h.step(1.0).move_to(quarter).press();
    rig.frame();
    // 2 px up is less than half a space (4.25 px), so the pitch moves by no step. The pointer has
    // still moved about 7.3 px, so the release is not a click either.
    rig.h.move_to(quarter + Vec2{7.0f, -2.0f});
    rig.frame();
    rig.h.release();
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
}

TEST(StaffViewFrame, OpenNoteMenuReportsNothingElse) {
    ViewRig rig;
    rig.frame();
    const Vec2 quarter = rig.head_point(2);
    const std::uint64_t id = rig.layout()->placements.notes[2].note_id;
    rig.h.click(quarter, gui::PointerButton::Secondary);
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
    // The view writes the note's id into the input it was given, so the caller's input carries the
    // open menu from frame to frame.
    EXPECT_EQ(rig.input.menu_target, std::optional<std::uint64_t>{id});
    rig.h.step(1.0).click(rig.head_point(0));
    EXPECT_EQ(rig.frame(), StaffViewEvent{}) << "no click while the menu is open";
    // Without a step in between, this would be the second half of a double-click.
    rig.h.click(rig.head_point(0));
    EXPECT_EQ(rig.frame(), StaffViewEvent{}) << "no double-click";
    rig.h.key(gui::Key::Escape);
    // The view gets two frames to see the popup closed before the target is checked.
    rig.frame();
    rig.frame();
    EXPECT_FALSE(rig.input.menu_target) << "the ring goes with the menu";
    rig.h.step(1.0).click(rig.head_point(0));
    EXPECT_EQ(rig.frame().kind, Kind::NoteClicked);
}

TEST(StaffViewFrame, InvisibleViewAndMissingPartGiveNothing) {
    ViewRig rig;
    rig.rect = {{0, 800}, {900, 1000}};  // below the region's clip
    rig.frame();
    // The point is inside the view's rect but below the root region, which ends at 700, so the
    // click must not reach the view.
    rig.h.click({100, 900});
    EXPECT_EQ(rig.frame(), StaffViewEvent{});
    ViewRig bare;
    // The score has one part. An index past it still yields a layout, with no part and no notes.
    bare.input.part_index = 5;
    bare.frame();
    ASSERT_TRUE(bare.layout());
    EXPECT_FALSE(bare.layout()->part);
    EXPECT_TRUE(bare.layout()->placements.notes.empty());
}

}  // namespace
}  // namespace velmora::staff
