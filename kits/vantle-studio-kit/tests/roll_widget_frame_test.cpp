// The roll widget on scripted frames: zoom around an anchor, the wheel in each of its
// modes and units, the pitch viewport's placement, framing and selection following.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "roll_fixture.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/roll_state.hpp"
#include "velmora/piano_roll/widget.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;
using gui::testing::Harness;
using roll_test::TestNote;

double anchor_time(const PianoRollView& v, double length, double anchor) {
    const VisibleRange r = visible_range(v, length);
    return r.start + anchor * r.span;
}

TEST(RollViewport, ZoomAroundKeepsTheAnchorTime) {
    struct Case {
        const char* name;
        double length;
        float zoom, scroll;
        double to, anchor, tolerance;
    };
    // Scroll fractions are stored in 32 bits, so only cases whose new fraction is exact in
    // 32 bits keep the time to 1e-9 s; the others are held to the float's resolution.
    const Case cases[] = {
        {"zoom 1 to the maximum, middle", 100.0, 1.0f, 0.0f, 65536.0, 0.5, 1e-9},
        {"zoom 1 to the maximum, left edge", 100.0, 1.0f, 0.0f, 65536.0, 0.0, 1e-9},
        {"zoom 1 to the maximum, right edge", 100.0, 1.0f, 0.0f, 65536.0, 1.0, 1e-9},
        {"maximum out, scrolled to the start", 100.0, 65536.0f, 0.0f, 4.0, 0.0, 1e-9},
        {"maximum out, scrolled to the end", 100.0, 65536.0f, 1.0f, 4.0, 1.0, 1e-9},
        {"maximum in further, scrolled to the end", 100.0, 1000.0f, 1.0f, 65536.0, 1.0, 1e-9},
        {"mid scroll", 100.0, 8.0f, 0.5f, 20.0, 0.3, 2e-5},
    };
    for (const Case& c : cases) {
        PianoRollView v;
        v.zoom = c.zoom;
        v.scroll = c.scroll;
        const double before = anchor_time(v, c.length, c.anchor);
        set_zoom_around(v, c.length, c.to, c.anchor);
        const double after = anchor_time(v, c.length, c.anchor);
        std::printf("%-40s anchor moved %.3g s\n", c.name, after - before);
        EXPECT_NEAR(after, before, c.tolerance) << c.name;
    }
    // 10 s at zoom 200 would be 0.05 s: the span stays 0.1 s and the stored zoom 100.
    PianoRollView v;
    set_zoom_around(v, 10.0, 200.0, 0.5);
    EXPECT_FLOAT_EQ(v.zoom, 100.0f);
    EXPECT_DOUBLE_EQ(visible_range(v, 10.0).span, 0.1);
    set_zoom_around(v, 10.0, NAN, 0.5);
    EXPECT_FLOAT_EQ(v.zoom, 1.0f);
    EXPECT_FLOAT_EQ(v.scroll, 0.0f);
}

// A roll 100 s long in a 1000 × 600 region, no tool strip; fonts of fixed advance.
struct RollRig {
    Harness h;
    PianoRollView view;
    std::vector<RollNoteView> notes;
    RollSelection selection;
    bool follow = false;
    RollOutput out;
    gui::WidgetId id = gui::WidgetId::from_key("roll");

    RollRig() {
        roll_test::use_fixed_fonts(h.ctx());
        run();
    }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {1000, 600}));
            PianoRoll roll = PianoRoll::create(id, RollNotes::list(notes), 100.0);
            roll.show_tools = false;
            roll.selection = selection;
            roll.follow_selection = follow;
            out = roll.show(ui, view);
        });
    }
    PitchViewport viewport() { return load_pitch_viewport(h.ctx(), id).value_or(PitchViewport{}); }
    // The pitch at the middle of the pitch viewport.
    float centre_pitch() {
        const PitchViewport p = viewport();
        return 127.5f - (p.scroll + p.height / 2.0f) / p.row_height;
    }
    float content_left() { return out.key_column_width; }
};

TEST(RollWheel, ZoomScrollAndRowHeight) {
    RollRig rig;
    rig.h.move_to({500.0f, 300.0f});
    rig.run();
    const double anchor = (500.0 - rig.content_left()) / (1000.0 - 4.0 - rig.content_left());
    // Ctrl+wheel: one line is 40 points, a factor of 1 + 40 × 0.006.
    double t0 = anchor_time(rig.view, 100.0, anchor);
    rig.h.hold(gui::Modifiers::with_ctrl()).wheel({0.0f, 1.0f});
    rig.run();
    rig.h.hold({});
    EXPECT_NEAR(rig.view.zoom, 1.24f, 1e-5f);
    EXPECT_NEAR(anchor_time(rig.view, 100.0, anchor), t0, 1e-4);
    // Pinch: the factor to the power 1.35, around the pointer too.
    t0 = anchor_time(rig.view, 100.0, anchor);
    rig.h.zoom(1.5f);
    rig.run();
    EXPECT_NEAR(rig.view.zoom, 1.24 * std::pow(1.5, 1.35), 1e-3);
    EXPECT_NEAR(anchor_time(rig.view, 100.0, anchor), t0, 1e-4);

    // Horizontal wheel scrolls time pixel for pixel in every unit.
    struct Unit {
        gui::WheelUnit unit;
        float amount;
        float points;
    };
    const Unit units[] = {{gui::WheelUnit::Point, 25.0f, 25.0f}, {gui::WheelUnit::Line, 1.0f, 40.0f},
                          {gui::WheelUnit::Page, 0.25f, 100.0f}};
    for (const Unit& u : units) {
        rig.view.zoom = 10.0f;
        rig.view.scroll = 0.5f;
        rig.run();
        const double start = visible_range(rig.view, 100.0).start;
        rig.h.wheel({-u.amount, 0.0f}, u.unit);
        rig.run();
        const double width = 1000.0 - 4.0 - rig.content_left();
        const double moved_px = (visible_range(rig.view, 100.0).start - start) / 10.0 * width;
        EXPECT_NEAR(moved_px, u.points, 0.01) << static_cast<int>(u.unit);
    }
    // Shift turns the vertical wheel into time.
    const double start = visible_range(rig.view, 100.0).start;
    rig.h.hold(gui::Modifiers::with_shift()).wheel({0.0f, -1.0f});
    rig.run();
    rig.h.hold({});
    EXPECT_GT(visible_range(rig.view, 100.0).start, start);

    // Alt: 40 points × 0.05 = 2 px a line, within 10..30.
    const float rows = rig.view.row_height;
    rig.h.hold(gui::Modifiers::with_alt()).wheel({0.0f, 1.0f});
    rig.run();
    rig.h.hold({});
    EXPECT_FLOAT_EQ(rig.view.row_height, rows + 2.0f);
    rig.h.hold(gui::Modifiers::with_alt()).wheel({0.0f, 100.0f});
    rig.run();
    rig.h.hold({});
    EXPECT_FLOAT_EQ(rig.view.row_height, 30.0f);
    rig.h.hold(gui::Modifiers::with_alt()).wheel({0.0f, -100.0f});
    rig.run();
    rig.h.hold({});
    EXPECT_FLOAT_EQ(rig.view.row_height, 10.0f);
}

TEST(RollWheel, PlainWheelScrollsThePitches) {
    RollRig rig;
    rig.h.move_to({500.0f, 300.0f});
    rig.run();
    const float before = rig.viewport().scroll;
    const float zoom = rig.view.zoom;
    rig.h.wheel({0.0f, -1.0f});
    rig.run();
    EXPECT_NEAR(std::fabs(rig.viewport().scroll - before), 40.0f, 0.01f);
    EXPECT_EQ(rig.view.zoom, zoom);
    EXPECT_EQ(rig.view.scroll, 0.0f);
}

TEST(RollPitchViewport, MiddleCThenTheNotesOfTheNextDocument) {
    RollRig rig;
    rig.run();
    EXPECT_NEAR(rig.centre_pitch(), 60.0f, 0.01f);
    EXPECT_TRUE(rig.view.viewport_ready);
    // Notes that appear in the placed viewport leave it where it is ...
    rig.notes = roll_test::views_of({{1, 10.0, 11.0, 80}, {2, 12.0, 13.0, 90}});
    rig.run();
    rig.run();
    EXPECT_NEAR(rig.centre_pitch(), 60.0f, 0.01f);
    // ... a new document (the view marked as not placed) centres on its notes.
    rig.view.viewport_ready = false;
    rig.run();
    rig.run();
    EXPECT_NEAR(rig.centre_pitch(), 85.0f, 0.01f);
    // Scrolled away by hand, it stays put.
    rig.h.move_to({500.0f, 300.0f}).wheel({0.0f, 3.0f});
    rig.run();
    rig.run();
    EXPECT_GT(rig.centre_pitch(), 85.5f);
}

// Drawing in an empty score: the first note appears under the pointer and the rows stay
// put, so a second stroke at the same height gets the same pitch.
TEST(RollPitchViewport, NotesDrawnAtOneHeightInAnEmptyScoreHaveOnePitch) {
    RollRig rig;
    rig.view.tool = Tool::Draw;
    rig.run();
    const float scroll = rig.viewport().scroll;
    const float y = 300.0f;
    std::vector<std::uint8_t> pitches;
    NoteId next = 1;
    for (const float x : {300.0f, 500.0f, 700.0f}) {
        rig.h.click({x, y});
        for (int i = 0; i < 4; ++i) {
            rig.run();
            for (const RollEvent& e : rig.out.events) {
                if (e.kind != RollEventKind::AddNote) continue;
                pitches.push_back(e.pitch);
                rig.notes.push_back(RollNoteView{{}, next++, e.time, e.end, e.pitch, 100});  // the edit applied
            }
        }
        EXPECT_EQ(rig.viewport().scroll, scroll) << "after the note at x " << x;
    }
    ASSERT_EQ(pitches.size(), 3u);
    EXPECT_EQ(pitches[1], pitches[0]);
    EXPECT_EQ(pitches[2], pitches[0]);
}

TEST(RollFraming, FFramesTheSelection) {
    RollRig rig;
    rig.notes = roll_test::views_of({{1, 50.0, 50.1, 40}, {2, 80.0, 81.0, 72}});
    rig.run();
    // Nothing selected: F does nothing.
    gui::interaction(rig.h.ctx()).request_focus(rig.id.with("note-grid"));
    rig.h.key(gui::Key::F);
    rig.run();
    EXPECT_FLOAT_EQ(rig.view.zoom, 1.0f);
    rig.selection = RollSelection::one(1);
    rig.run();
    rig.h.key(gui::Key::F);
    rig.run();
    rig.run();
    // A 0.1 s note at 120 BPM: four beats, 2 s, centred on it.
    const VisibleRange r = visible_range(rig.view, 100.0);
    EXPECT_NEAR(r.span, 2.0, 1e-6);
    EXPECT_NEAR(r.start + r.span / 2.0, 50.05, 1e-4);
    EXPECT_NEAR(rig.centre_pitch(), 40.0f, 0.01f);
}

TEST(RollFollow, ScrollsOnlyWhenTheSelectedNoteChanges) {
    RollRig rig;
    rig.follow = true;
    rig.view.zoom = 10.0f;
    rig.notes = roll_test::views_of({{1, 70.0, 71.0, 30}, {2, 5.0, 6.0, 100}});
    rig.run();
    rig.selection = RollSelection::one(1);
    rig.run();
    VisibleRange r = visible_range(rig.view, 100.0);
    EXPECT_TRUE(70.0 >= r.start && 70.0 < r.start + r.span);
    // The user scrolls away; the same selection does not pull the view back.
    rig.view.scroll = 0.0f;
    rig.run();
    EXPECT_FLOAT_EQ(rig.view.scroll, 0.0f);
    rig.selection = RollSelection::one(2);
    rig.run();
    r = visible_range(rig.view, 100.0);
    EXPECT_TRUE(5.0 >= r.start && 5.0 < r.start + r.span);
}

}  // namespace
