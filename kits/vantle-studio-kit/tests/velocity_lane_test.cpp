// The velocity lane: drag deltas and their clamps, clicks and drags on stems, the fold
// toggle and scale labels, the dense per-column path, and lines on the roll's time window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "roll_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/roll_state.hpp"
#include "velmora/piano_roll/velocity.hpp"
#include "velmora/piano_roll/widget.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;
using gui::testing::Harness;
using roll_test::TestNote;

TEST(VelocityDrag, DeltaClamps) {
    // Velocities 1 to 127 span 126 steps, so on this plot pixel distances and expected deltas are
    // the same numbers.
    const Rect plot{0.0f, 10.0f, 100.0f, 136.0f};  // 126 px: one velocity step a pixel
    const std::vector<TestNote> fixture{{1, 0.0, 1.0, 60, 10}, {2, 1.0, 2.0, 62, 100}, {3, 2.0, 3.0, 64, 120}};
    const std::vector<RollNoteView> views = roll_test::views_of(fixture);
    const RollNotes notes = RollNotes::list(views);
    const RollSelection::IdSet all{1, 2, 3};
    struct Case {
        const char* name;
        RollSelection selection;
        float to_y;
        std::int16_t delta;
    };
    // The room is 1 - low downwards and 127 - high upwards. A single note at 100 can go 27 up or
    // 99 down; the group is held by its loudest note (120, so 7 up) and its quietest (10, so 9
    // down), which keeps the differences between its notes intact.
    const Case cases[] = {
        {"single at 100 to the top", RollSelection{}, plot.min.y, 27},
        {"single at 100 to the bottom", RollSelection{}, plot.max.y, -99},
        {"single at 100 by 5 px up", RollSelection{}, stem_top(plot, 100) - 5.0f, 5},
        {"single, no movement", RollSelection{}, stem_top(plot, 100), 0},
        {"group 10..120 to the top", RollSelection::set(all), plot.min.y, 7},
        {"group 10..120 to the bottom", RollSelection::set(all), plot.max.y, -9},
        {"group 10..120 by 3 px down", RollSelection::set(all), stem_top(plot, 100) + 3.0f, -3},
    };
    for (const Case& c : cases) {
        // Note 2 is grabbed in every case; the last field tells begin whether it belongs to the
        // selection, and so whether the drag is for the group.
        const StemHit hit{views[1], 0.0f, c.selection.contains(2)};
        const VelocityDrag d = VelocityDrag::begin(c.selection, notes, hit, stem_top(plot, 100));
        EXPECT_EQ(d.delta(c.to_y, plot.height()), c.delta) << c.name;
    }
    VelocityDrag d = VelocityDrag::begin(RollSelection{}, notes, StemHit{views[1], 0.0f, false}, 50.0f);
    EXPECT_EQ(d.mode, VelocityDragMode::Single);
    // A plot with no height, or a height or pointer that is NaN, has no usable pixel scale, so the
    // delta is 0.
    EXPECT_EQ(d.delta(0.0f, 0.0f), 0);
    EXPECT_EQ(d.delta(0.0f, NAN), 0);
    EXPECT_EQ(d.delta(NAN, 100.0f), 0);
    d.low = 1;
    d.high = 127;  // a group spanning the whole range cannot move
    EXPECT_EQ(d.delta(0.0f, 100.0f), 0);
}

// Gathers one kind of shape from the lowest layer up to and including the tooltips. The vector
// holds pointers, not copies, so callers read what they need before drawing another frame.
std::vector<const gui::ClippedShape*> all_shapes(Harness& h, gui::ShapeKind kind) {
    std::vector<const gui::ClippedShape*> out;
    for (std::uint32_t order = 0; order <= gui::layer_order::kTooltip; ++order) {
        const auto some = h.shapes_on(order, kind);
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

// The lane alone in a 1052 px wide region: content from x = 48 to 1048, 10 s of 10 s.
struct LaneRig {
    Harness h;
    PianoRollView view;
    std::vector<RollNoteView> notes;
    RollSelection::IdSet ids;
    RollSelection selection;
    // Grows from frame to frame, so a test can compare the full sequence of a press, a move and a
    // release.
    std::vector<RollEvent> events;
    LaneStats stats;
    // Height, width and range are read anew by run, so a test changes them and then runs a frame
    // for the change to show.
    float height = 80.0f;
    float width = 1052.0f;
    VisibleRange range{0.0, 10.0, 10.0};
    gui::WidgetId id = gui::WidgetId::from_key("roll");

    // Draws two frames and discards their events, so a test sees only what its own input causes.
    explicit LaneRig(const std::vector<TestNote>& fixture) : notes(roll_test::views_of(fixture)) {
        roll_test::use_fixed_fonts(h.ctx());
        run();
        run();
        events.clear();
    }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {width, 400}));
            const VelocityLaneInputs in{id, RollNotes::list(notes), &selection, 48.0f, true, false, range, 0.0, 0.0};
            stats = VelocityLane::show(ui, in, view, height, events);
        });
    }
    // Repeats the lane's own margins: 48 px on the left, 4 px on the right and 6 px above and
    // below, which leaves a 68 px plot at the default height. If the widget's layout changes, this
    // must follow, or the clicks miss the stems.
    Rect plot() const { return Rect{{48.0f, 6.0f}, {width - 4.0f, height - 6.0f}}; }
    // The point where a note's stem ends, used as the click target. At the default size 2.0 s lies
    // at x = 48 + 2 / 10 × 1000 = 248. The window's start is not subtracted, so this holds only
    // for a range that starts at 0.
    gui::Vec2 head(double t, std::uint8_t v) const {
        return {static_cast<float>(48.0 + t / range.span * (width - 52.0f)), stem_top(plot(), v)};
    }
    std::size_t texts() { return all_shapes(h, gui::ShapeKind::text).size(); }
};

// Builds an expected event; the delta matters for the velocity nudge and stays 0 for a selection.
RollEvent lane(RollEventKind kind, NoteId note, std::int16_t delta = 0) {
    RollEvent e = RollEvent::of(kind, note);
    e.velocity_delta = delta;
    return e;
}
RollEvent audition(std::uint8_t pitch, std::uint8_t velocity) { return RollEvent::audition_at(pitch, velocity); }

const std::vector<TestNote> kStems{{1, 2.0, 3.0, 60, 100}, {2, 4.0, 5.0, 64, 40}, {3, 6.0, 7.0, 67, 70}};

TEST(VelocityLane, ClickDragAndGuard) {
    {
        LaneRig rig(kStems);
        rig.h.click(rig.head(2.0, 100));
        rig.run();
        // A click without movement selects the note and sounds it at its present velocity, with no
        // nudge in between.
        EXPECT_EQ(rig.events, (std::vector{lane(RollEventKind::SelectNote, 1), audition(60, 100)}));
        EXPECT_FALSE(rig.view.velocity_drag.has_value());
    }
    {
        // 20 px up on a 68 px plot: round(20 × 126 / 68) = 37.
        LaneRig rig(kStems);
        const gui::Vec2 at = rig.head(4.0, 40);
        rig.h.move_to(at).press();
        rig.run();
        ASSERT_TRUE(rig.view.velocity_drag.has_value());
        rig.h.move_to({at.x, at.y - 20.0f});
        rig.run();
        rig.h.release();
        rig.run();
        // The events of all three frames: the nudge appears once, carrying the whole movement, and
        // the note then sounds at its new velocity, 40 + 37 = 77.
        EXPECT_EQ(rig.events, (std::vector{lane(RollEventKind::SelectNote, 2), lane(RollEventKind::SelectNote, 2),
                                           lane(RollEventKind::NudgeVelocity, 2, 37), audition(64, 77)}));
        // A single-note drag must leave no group snapshot behind in the context's memory.
        EXPECT_TRUE(rig.h.memory_absent<GroupDragSnapshot>(roll_ids::drag_group(roll_ids::velocity_stems(rig.id))));
    }
    {
        // A group drag ends without events when the selection changes under it.
        LaneRig rig(kStems);
        rig.ids = {1, 2};
        rig.selection = RollSelection::set(rig.ids);
        rig.run();
        const gui::Vec2 at = rig.head(2.0, 100);
        rig.h.move_to(at).press();
        rig.run();
        ASSERT_TRUE(rig.view.velocity_drag.has_value());
        EXPECT_EQ(rig.view.velocity_drag->mode, VelocityDragMode::Group);
        // Note 1 at velocity 100 is grabbed, but the low bound comes from note 2 at 40, the
        // quietest of the selection.
        EXPECT_EQ(rig.view.velocity_drag->low, 40);
        // This amounts to -37, within the 39 steps of room below 40, so the drag has a real change
        // to lose when it is dropped.
        rig.h.move_to({at.x, at.y + 20.0f});
        rig.run();
        RollSelection::IdSet wider{1, 2, 3};
        rig.selection = RollSelection::set(wider);
        rig.run();
        EXPECT_FALSE(rig.view.velocity_drag.has_value());
        rig.h.release();
        rig.run();
        // Neither the press on an already selected note nor the release after the drag was dropped
        // reports anything.
        EXPECT_TRUE(rig.events.empty());
    }
}

TEST(VelocityLane, LabelsAndFoldToggle) {
    LaneRig rig(kStems);
    // Parks the pointer below the lane, so that no hover text can disturb the counts.
    rig.h.move_to({900.0f, 300.0f});
    // 58 px is the least height that shows the scale labels. Comparing two counts leaves out the
    // other text in the lane.
    rig.height = 58.0f;
    rig.run();
    const std::size_t with_labels = rig.texts();
    rig.height = 57.0f;
    rig.run();
    const std::size_t without = rig.texts();
    EXPECT_EQ(with_labels, without + 2);  // "127" and "1"

    EXPECT_TRUE(rig.h.has_node(gui::AccessRole::Button, "Velocity"));
    // Left of x = 48, so this click falls in the key column and not on the plot.
    rig.h.click({20.0f, 28.0f});
    rig.run();
    EXPECT_TRUE(rig.view.lane_collapsed);
    // Draws the lane folded once before the next click, which is aimed at that layout.
    rig.run();
    // Folded, the whole strip is the toggle.
    rig.h.click({600.0f, 28.0f});
    rig.run();
    EXPECT_FALSE(rig.view.lane_collapsed);
}

// Reduces the meshes to sorted position and colour tuples, so two drawings compare equal whatever
// order their quads were added in or however they were split into meshes.
std::vector<std::tuple<float, float, std::uint32_t>> mesh_vertices(Harness& h) {
    std::vector<std::tuple<float, float, std::uint32_t>> out;
    for (const gui::ClippedShape* s : all_shapes(h, gui::ShapeKind::mesh)) {
        for (const gui::Vertex& v : std::get<gui::MeshShape>(s->shape).vertices) {
            const gui::Color32 c = v.colour;
            // Red is widened before the shift because a channel promoted to int has no room for
            // values of 128 and up in the top byte.
            out.emplace_back(v.pos.x, v.pos.y, (std::uint32_t{c.r} << 24) | (c.g << 16) | (c.b << 8) | c.a);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(VelocityLane, DenseColumnsBoundTheShapes) {
    // 50,000 notes over an 800 px plot.
    std::vector<TestNote> many;
    // Starts are 0.0002 s apart, about 62 stems to a pixel column, and the velocities run through
    // the whole range from 1 to 127.
    for (NoteId i = 0; i < 50'000; ++i)
        many.push_back({i + 1, static_cast<double>(i) * 10.0 / 50'000.0, static_cast<double>(i) * 10.0 / 50'000.0 + 0.1,
                        60, static_cast<std::uint8_t>(1 + (i * 37) % 127)});
    LaneRig rig(many);
    rig.width = 852.0f;
    rig.run();
    std::size_t quads = 0;
    for (const gui::ClippedShape* s : all_shapes(rig.h, gui::ShapeKind::mesh))
        quads += std::get<gui::MeshShape>(s->shape).vertices.size() / 4;
    std::printf("50,000 notes in 800 px: dense %d, %zu quads (bound %d)\n", rig.stats.dense ? 1 : 0, quads, 800 * 128);
    EXPECT_TRUE(rig.stats.dense);
    // The reported count must match what was really drawn, as the bound below is only worth
    // something if both agree.
    EXPECT_EQ(quads, rig.stats.stem_quads);
    // The cap of 102,400 depends on the plot's width and not on the number of notes.
    EXPECT_LE(quads, 800u * 128u);

    // Ten stems on whole pixels: the per-column drawing matches the plain one, whichever
    // notes outside the window made the lane dense.
    std::vector<TestNote> few;
    // At 10 px a second the stems fall at x = 53, 63 and so on; between pixels the two ways of
    // drawing could differ.
    for (int i = 0; i < 10; ++i) few.push_back({static_cast<NoteId>(i + 1), 0.5 + i, 1.0 + i, 60, static_cast<std::uint8_t>(10 + 11 * i)});
    LaneRig sparse(few);
    sparse.width = 152.0f;  // 100 px plot
    sparse.range = {0.0, 10.0, 100.0};
    sparse.run();
    std::vector<TestNote> crowded = few;
    // These notes start at 20 s or later, outside the 0 to 10 s window, and their ids begin at 100
    // to stay clear of the ten visible ones.
    for (NoteId i = 0; i < 5000; ++i) crowded.push_back({100 + i, 20.0 + static_cast<double>(i) * 0.016, 21.0, 60, 90});
    LaneRig dense(crowded);
    dense.width = 152.0f;
    dense.range = {0.0, 10.0, 100.0};
    dense.run();
    EXPECT_FALSE(sparse.stats.dense);
    EXPECT_TRUE(dense.stats.dense);
    EXPECT_EQ(sparse.stats.stem_quads, 20u);
    EXPECT_EQ(mesh_vertices(sparse.h), mesh_vertices(dense.h));
}

// Vertical lines of the presented pass, as (x, length, stroke width).
std::vector<std::tuple<float, float, float>> vertical_lines(Harness& h) {
    std::vector<std::tuple<float, float, float>> out;
    for (const gui::ClippedShape* s : all_shapes(h, gui::ShapeKind::line)) {
        const auto& l = std::get<gui::LineShape>(s->shape);
        // Compares the two x values exactly, as a vertical line is given the same x at both ends,
        // and takes the absolute length so its direction does not matter.
        if (l.from.x == l.to.x) out.emplace_back(l.from.x, std::fabs(l.to.y - l.from.y), l.stroke.width);
    }
    return out;
}

TEST(VelocityLane, LinesFollowTheRollsTimeWindow) {
    Harness h;
    roll_test::use_fixed_fonts(h.ctx());
    PianoRollView view;
    const std::vector<RollNoteView> notes = roll_test::views_of(kStems);
    RollOutput out;
    const auto run = [&] {
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {1052, 600}));
            PianoRoll roll = PianoRoll::create(gui::WidgetId::from_key("roll"), RollNotes::list(notes), 10.0);
            roll.show_tools = false;
            roll.show_velocity = true;
            // 4.3 s lies inside the window at each zoom below; the narrowest, at 7.5, runs from
            // about 3.47 to 4.8 s.
            roll.playhead = 4.3;
            out = roll.show(ui, view);
        });
    };
    for (const float zoom : {1.0f, 3.0f, 7.5f}) {
        view.zoom = zoom;
        view.scroll = 0.4f;
        run();
        run();
        // The lane is 82 px on a 600 px area: a 70 px plot.
        std::vector<float> grid, lane;
        // The two starting values differ, so the comparison fails if neither playhead is found.
        float grid_playhead = -1.0f, lane_playhead = -2.0f;
        for (const auto& [x, length, width] : vertical_lines(h)) {
            // The lines are told apart by size: 2048 px for the roll, where the playhead is the
            // thicker one at 1.5, then 70 px for lane lines and 82 px for the lane's playhead. A
            // change to the lane's height or margins needs new numbers here.
            if (length == 2048.0f && width <= 1.1f && x >= out.key_column_width) grid.push_back(x);
            if (length == 2048.0f && width == 1.5f) grid_playhead = x;
            if (length == 70.0f) lane.push_back(x);
            if (length == 82.0f && x > out.key_column_width) lane_playhead = x;
        }
        std::sort(grid.begin(), grid.end());
        // Lines that coincide in the roll count once. The lane's list is not thinned, so a line
        // drawn twice there fails the test.
        grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
        std::sort(lane.begin(), lane.end());
        std::printf("zoom %.1f: %zu grid lines, %zu lane lines, playhead %.3f / %.3f\n", zoom, grid.size(), lane.size(),
                    grid_playhead, lane_playhead);
        EXPECT_FALSE(lane.empty());
        // Exact equality is intended: both parts must arrive at the same x from the same window,
        // not merely a close one.
        EXPECT_EQ(lane, grid) << zoom;
        EXPECT_EQ(lane_playhead, grid_playhead) << zoom;
    }
}

}  // namespace
