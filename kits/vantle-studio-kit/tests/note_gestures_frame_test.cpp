// Scripted pointer and key frames over the whole roll: what each gesture reports, panning
// and the scroll near the edges on a fixed frame time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "roll_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/roll_state.hpp"
#include "velmora/piano_roll/widget.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;
using gui::testing::Harness;
using roll_test::TestNote;

// A 10 s roll in a 1052 px wide region: with the 48 px key column the content is 1000 px
// wide from x = 48, so 100 px a second at zoom 1. No tool strip, no lane.
struct GestureRig {
    Harness h;
    PianoRollView view;
    std::vector<RollNoteView> notes;
    RollSelection::IdSet ids;
    // Refers to ids rather than holding a copy, so a copied rig would still point at the set of
    // the first one. Change the set through select().
    RollSelection selection;
    // Collects the events of all frames in order. The rig never applies them to notes or
    // selection, so a gesture that reports SelectNote leaves the selection as it was.
    std::vector<RollEvent> events;
    gui::WidgetId id = gui::WidgetId::from_key("roll");

    explicit GestureRig(const std::vector<TestNote>& fixture) : notes(roll_test::views_of(fixture)) {
        // The fixed fonts go in before the first frame, so all frames are laid out with the same
        // text metrics.
        roll_test::use_fixed_fonts(h.ctx());
        run();
        run();
        // Drops whatever the two warm-up frames reported, so a scenario compares only the events
        // of its own script.
        events.clear();
    }
    // Runs one frame. The widget is built anew from the rig's fields each time, so a change to
    // view, selection or input has no effect until the next call.
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {1052, 600}));
            PianoRoll roll = PianoRoll::create(id, RollNotes::list(notes), 10.0);
            roll.show_tools = false;
            roll.selection = selection;
            RollOutput out = roll.show(ui, view);
            events.insert(events.end(), out.events.begin(), out.events.end());
        });
    }
    void select(std::initializer_list<NoteId> set) {
        ids = set;
        selection = RollSelection::set(ids);
    }
    // There is no scroll term, so this is right only while the view starts at 0 s. At zoom 4, 0.5
    // s gives 48 + 200 = 248.
    float x(double t) const { return static_cast<float>(48.0 + t * 100.0 * view.zoom); }
    // Middle of a pitch row on the screen.
    float y(std::uint8_t pitch) {
        // Reads the viewport stored in the context, so the result follows the current vertical
        // scroll and should be taken after a frame has run. Pitch 127 is the top row: with scroll
        // 0 its middle is 24 + 8 = 32.
        const PitchViewport p = load_pitch_viewport(h.ctx(), id).value_or(PitchViewport{});
        return 24.0f - p.scroll + (127.0f - static_cast<float>(pitch) + 0.5f) * 16.0f;
    }
    // Press at a, move through b to c on separate frames, release at c.
    void drag(gui::Vec2 a, gui::Vec2 c, std::optional<gui::Vec2> b = std::nullopt) {
        // Move and press arrive in the same frame, so the press lands on a. Each later step has
        // its own frame, which lets the gesture see the movement before the release.
        h.move_to(a).press();
        run();
        if (b) {
            h.move_to(*b);
            run();
        }
        h.move_to(c);
        run();
        h.release();
        run();
    }
};

RollEvent ev(RollEventKind kind, NoteId note = 0) { return RollEvent::of(kind, note); }
RollEvent audition(std::uint8_t pitch, std::uint8_t velocity) { return RollEvent::audition_at(pitch, velocity); }
RollEvent move_note(NoteId note, double start, std::uint8_t pitch) {
    RollEvent e = ev(RollEventKind::MoveNote, note);
    e.time = start;
    e.pitch = pitch;
    return e;
}
RollEvent add_note(double start, double end, std::uint8_t pitch) { return RollEvent::add_note(start, end, pitch); }
// Returns a changed copy. An event that carries only an end, such as SetNoteEnd, must pass 0 as t,
// because same() compares time too.
RollEvent with_time(RollEvent e, double t, double end = 0.0) {
    e.time = t;
    e.end = end;
    return e;
}

// Text for failure messages. The id list shows only as its length, so two events that differ just
// in those ids print alike.
std::string describe(const std::vector<RollEvent>& list) {
    std::string s;
    for (const RollEvent& e : list) {
        char b[160];
        // snprintf is bounded by the buffer size, so a very long entry is cut short instead of
        // running past b.
        std::snprintf(b, sizeof b, "[kind %d note %llu time %.6f end %.6f pitch %d vel %d dp %d flag %d n %zu] ",
                      static_cast<int>(e.kind), static_cast<unsigned long long>(e.note), e.time, e.end, e.pitch,
                      e.velocity, e.pitch_delta, e.flag ? 1 : 0, e.notes.size());
        s += b;
    }
    return s;
}

// Events must match in number and order. Times may differ by 1e-5, since they come from float
// pixel positions.
bool same(const std::vector<RollEvent>& a, const std::vector<RollEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        RollEvent x = a[i];
        RollEvent y = b[i];
        if (std::fabs(x.time - y.time) > 1e-5 || std::fabs(x.end - y.end) > 1e-5) return false;
        // With the times now known to be close enough, copying them over lets the plain equality
        // check the remaining fields exactly.
        x.time = y.time;
        x.end = y.end;
        if (!(x == y)) return false;
    }
    return true;
}

const std::vector<TestNote> kTwo{{1, 2.0, 3.0, 60, 100}, {2, 4.0, 5.0, 64, 90}};
// Made for the clamping case: the top note is two steps below pitch 127, and the earliest start is
// 0.5 s after zero.
const std::vector<TestNote> kHigh{{1, 0.5, 1.0, 120, 80}, {2, 1.0, 1.5, 125, 70}};

struct Scenario {
    const char* name;
    std::vector<TestNote> notes;
    std::function<void(GestureRig&)> script;
    // Called after the script has run, with the same rig, so an expectation could depend on the
    // state the script left behind.
    std::function<std::vector<RollEvent>(GestureRig&)> expected;
};

TEST(NoteGestures, ScriptedPointerScenarios) {
    const Scenario scenarios[] = {
        {"click selects and does not move", kTwo,
         [](GestureRig& r) {
             r.h.click({r.x(2.5), r.y(60)});
             r.run();
         },
         [](GestureRig&) { return std::vector{audition(60, 100), ev(RollEventKind::SelectNote, 1)}; }},
        {"a 1.5 px wobble keeps the start", kTwo,
         [](GestureRig& r) { r.drag({r.x(2.5), r.y(60)}, {r.x(2.5) + 1.5f, r.y(63)}, gui::Vec2{r.x(2.5), r.y(62)}); },
         [](GestureRig&) {
             // Sideways movement of 1.5 px is too small to count as a time change, so the start
             // stays at 2.0 although the pitch has followed the pointer up to 63.
             return std::vector{audition(60, 100), ev(RollEventKind::SelectNote, 1), move_note(1, 2.0, 63)};
         }},
        {"drag one note, snapped", kTwo,
         [](GestureRig& r) { r.drag({r.x(2.5), r.y(60)}, {r.x(3.02), r.y(58)}); },
         [](GestureRig&) {
             // The pointer moves 0.52 s, which puts the start at 2.52; the nearest 0.125 s grid
             // line is 2.5. The audition comes with the press, while SelectNote and the move wait
             // for the release, as the Escape case shows.
             return std::vector{audition(60, 100), ev(RollEventKind::SelectNote, 1), move_note(1, 2.5, 58)};
         }},
        {"drag a group against pitch 127 and time 0", kHigh,
         [](GestureRig& r) {
             r.select({1, 2});
             r.run();
             // Asks for 3 s to the left and six rows up, far more than the group has room for.
             r.drag({r.x(0.75), r.y(120)}, {r.x(0.75) - 300.0f, r.y(120) - 6.0f * 16.0f});
         },
         [](GestureRig&) {
             // The whole group moves by one clamped offset, so its notes keep their spacing: note
             // 1 can go back only 0.5 s and note 2 up only 2 steps. Pressing a note that is
             // already selected reports no SelectNote.
             RollEvent e = ev(RollEventKind::MoveSelection);
             e.time = -0.5;
             e.pitch_delta = 2;
             return std::vector{audition(120, 80), e};
         }},
        {"resize the end edge with snap", kTwo,
         [](GestureRig& r) { r.drag({r.x(3.0) - 2.0f, r.y(60)}, {r.x(3.0) + 35.0f, r.y(60)}); },
         [](GestureRig&) {
             // The pointer moves 37 px, so the end goes to 3.37 and snaps to 3.375. Grabbing an
             // edge gives no audition, unlike a press on the body.
             return std::vector{ev(RollEventKind::SelectNote, 1), with_time(ev(RollEventKind::SetNoteEnd, 1), 0.0, 3.375)};
         }},
        {"resize the start edge with Alt: no snap", kTwo,
         [](GestureRig& r) {
             // Alt is held for the whole drag, release included, and cleared afterwards.
             r.h.hold(gui::Modifiers::with_alt());
             r.drag({r.x(2.0) + 2.0f, r.y(60)}, {r.x(2.0) - 21.0f, r.y(60)});
             r.h.hold({});
         },
         [](GestureRig&) {
             // The edge moves by the distance dragged, not to the pointer: 23 px from the grab
             // point gives 2.0 - 0.23 = 1.77, while the pointer itself ends at 1.79.
             return std::vector{ev(RollEventKind::SelectNote, 1), with_time(ev(RollEventKind::SetNoteStart, 1), 1.77)};
         }},
        {"box select adding with Shift", kTwo,
         [](GestureRig& r) {
             r.select({2});
             r.run();
             r.h.hold(gui::Modifiers::with_shift());
             // The box covers x 198 to 398 and pitches 58 to 62. That takes in note 1 at 248 to
             // 348, but not note 2, which starts at 448.
             r.drag({r.x(1.5), r.y(62)}, {r.x(3.5), r.y(58)});
             r.h.hold({});
         },
         [](GestureRig&) {
             // Only the notes under the box are listed. The selected note 2 is absent, and the
             // flag tells the receiver to add to the selection instead of replacing it.
             RollEvent e = ev(RollEventKind::SelectNotes);
             e.notes = {1};
             e.flag = true;
             return std::vector{e};
         }},
        {"Draw stroke adds a note", kTwo,
         [](GestureRig& r) {
             r.view.tool = Tool::Draw;
             r.drag({r.x(6.0), r.y(62)}, {r.x(6.5), r.y(62)});
         },
         [](GestureRig&) { return std::vector{add_note(6.0, 6.5, 62), audition(62, 96)}; }},
        {"Draw click on empty space adds one grid cell", kTwo,
         [](GestureRig& r) {
             r.view.tool = Tool::Draw;
             // 6.3 s lies in the 0.125 s grid cell from 6.25 to 6.375, which becomes the note.
             r.h.click({r.x(6.3), r.y(62)});
             r.run();
         },
         [](GestureRig&) { return std::vector{add_note(6.25, 6.375, 62), audition(62, 96)}; }},
        {"a 0.01 s Draw stroke adds nothing", kTwo,
         [](GestureRig& r) {
             r.view.tool = Tool::Draw;
             // With snapping on, the grid could widen the stroke, so it is turned off to leave the
             // bare length.
             r.view.snap = Snap::Off;
             // The stroke runs 20 px to the right, but the roll ends at 10 s, so only 0.01 s of it
             // remains.
             r.drag({r.x(9.99), r.y(62)}, {r.x(9.99) + 20.0f, r.y(62)});
         },
         [](GestureRig&) { return std::vector<RollEvent>{}; }},
        {"double click on empty grid adds a note", kTwo,
         [](GestureRig& r) {
             r.h.click({r.x(7.3), r.y(62)});
             r.run();
             r.h.click({r.x(7.3), r.y(62)});
             r.run();
         },
         [](GestureRig&) {
             // Each of the two clicks clears the selection, and the second also adds the note.
             // Unlike a Draw click, this reports no audition.
             return std::vector{ev(RollEventKind::ClearSelection), ev(RollEventKind::ClearSelection),
                                add_note(7.25, 7.375, 62)};
         }},
        {"Delete with one note selected", kTwo,
         [](GestureRig& r) {
             r.selection = RollSelection::one(2);
             // The key is meant for the note grid, so the grid takes focus first, with a frame in
             // between for the request to take effect.
             gui::interaction(r.h.ctx()).request_focus(r.id.with("note-grid"));
             r.run();
             r.h.key(gui::Key::Delete);
             r.run();
         },
         [](GestureRig&) { return std::vector{ev(RollEventKind::DeleteNote, 2)}; }},
        {"Backspace with a set selected", kTwo,
         [](GestureRig& r) {
             r.select({1, 2});
             gui::interaction(r.h.ctx()).request_focus(r.id.with("note-grid"));
             r.run();
             r.h.key(gui::Key::Backspace);
             r.run();
         },
         [](GestureRig&) { return std::vector{ev(RollEventKind::DeleteSelection)}; }},
        {"Backspace with nothing selected", kTwo,
         [](GestureRig& r) {
             gui::interaction(r.h.ctx()).request_focus(r.id.with("note-grid"));
             r.h.move_to({r.x(8.0), r.y(62)});
             r.run();
             r.h.key(gui::Key::Backspace);
             r.run();
         },
         [](GestureRig&) { return std::vector<RollEvent>{}; }},
        {"Escape cancels a drag and restores", kTwo,
         [](GestureRig& r) {
             r.h.move_to({r.x(2.5), r.y(60)}).press();
             r.run();
             r.h.move_to({r.x(3.5), r.y(55)});
             r.run();
             EXPECT_TRUE(r.view.note_press.has_value());
             // Escape has to end the press while the button is still down, and the release that
             // follows must report nothing. Only the audition from the press remains.
             r.h.key(gui::Key::Escape);
             r.run();
             EXPECT_FALSE(r.view.note_press.has_value());
             r.h.release();
             r.run();
         },
         [](GestureRig&) { return std::vector{audition(60, 100)}; }},
        {"pan with the middle button", kTwo,
         [](GestureRig& r) {
             r.view.zoom = 4.0f;
             r.run();
             const float y = r.y(70);
             r.h.move_to({500.0f, y}).press(gui::PointerButton::Middle);
             r.run();
             r.h.move_to({400.0f, y});
             r.run();
             // 100 px of a 2.5 s span over 1000 px: 0.25 s of the 7.5 s that scroll.
             EXPECT_NEAR(r.view.scroll, 0.25 / 7.5, 1e-6);
             // The button has to come up before the script ends, because the loop below also
             // checks that no interaction is left open.
             r.h.release(gui::PointerButton::Middle);
             r.run();
         },
         [](GestureRig&) { return std::vector<RollEvent>{}; }},
    };
    for (const Scenario& s : scenarios) {
        // A fresh rig for each scenario keeps the tool, zoom, selection and focus of one script
        // out of the next.
        GestureRig rig(s.notes);
        s.script(rig);
        const std::vector<RollEvent> want = s.expected(rig);
        EXPECT_TRUE(same(rig.events, want)) << s.name << "\n got  " << describe(rig.events) << "\n want "
                                            << describe(want);
        EXPECT_FALSE(is_interacting(rig.view)) << s.name;
    }
}

// The grid alone with its gestures; a long touch arrives only as an injected flag.
TEST(NoteGestures, LongTouchOpensTheNoteMenu) {
    Harness h;
    const std::vector<RollNoteView> notes = roll_test::views_of(kTwo);
    const RollGeometry g = roll_test::geometry(0.0, 10.0, 1000.0f, 4.0f);
    PianoRollView view;
    int shown = 0;
    const NoteMenuBody body = [&](gui::Ui&, const RollNoteView& note, const NoteMenuFacts&, double, std::uint8_t) {
        // Any note other than 1 adds 100, so a total below 100 proves that the menu body ran for
        // note 1 alone.
        shown += note.id == 1 ? 1 : 100;
    };
    std::vector<RollEvent> events;
    bool touch = false;
    const auto frame = [&](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {1100, 600}});
        const gui::WidgetId id = gui::WidgetId::from_key("roll");
        // 128 pitches at 4 px each make the grid 512 px high.
        const gui::Rect grid{{0.0f, 0.0f}, {1100.0f, 512.0f}};
        const gui::Response r = ui.allocate_rect(grid, gui::Sense::click_and_drag(), roll_ids::note_grid(id));
        const GestureInputs in{id, RollNotes::list(notes), nullptr, true, &body, 10.0, touch};
        NoteGestures::run(ui, r, g, view, in, events);
    };
    h.move_to({roll_test::x_of(g, 2.5), roll_test::y_of(g, 60)});
    h.frame(frame);
    h.frame(frame);
    EXPECT_EQ(shown, 0);
    // The flag is up for one frame only. The menu has to stay open through note_menu_target in the
    // view, and its body may first run in the frame after.
    touch = true;
    h.frame(frame);
    touch = false;
    h.frame(frame);
    EXPECT_GE(shown, 1);
    EXPECT_LT(shown, 100);  // only the touched note
    ASSERT_TRUE(view.note_menu_target.has_value());
    EXPECT_EQ(*view.note_menu_target, 1u);
    // Opening the menu neither selects nor auditions the note.
    EXPECT_TRUE(events.empty());
}

TEST(NoteGestures, EdgeSpeed) {
    // Speed grows linearly through the zone and is capped at 1 beyond the edge: pointer 184 gives
    // (184 - 168) / 32 = 0.5. A press that starts inside the zone must first move: 190 to 191
    // gives 0, while 190 to 195 gives 27 / 32 = 0.84375.
    struct Case {
        float press, pointer, speed;
    };
    // Content 0..200: the zone is min(50, 32) = 32 px.
    const Case cases[] = {
        {100, 101, 0.0f},   {100, 168, 0.0f},   {100, 170, 0.0625f},   {100, 184, 0.5f},  {100, 200, 1.0f}, {100, 260, 1.0f},
        {100, 98.5f, 0.0f}, {100, 16, -0.5f},   {100, 0, -1.0f},   {100, -50, -1.0f},
        {190, 195, 0.84375f}, {190, 191, 0.0f}, {10, 5, -0.84375f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(NoteGestures::edge_speed(c.press, c.pointer, 0.0f, 200.0f), c.speed)
            << c.press << " -> " << c.pointer;
    // A narrow band: the zone is a quarter of 40 px.
    EXPECT_FLOAT_EQ(NoteGestures::edge_speed(10.0f, 35.0f, 0.0f, 40.0f), 0.5f);
}

TEST(NoteGestures, AutoScrollOverSixtyFrames) {
    GestureRig rig(kTwo);
    rig.view.zoom = 4.0f;  // 2.5 s of 10 s
    rig.view.tool = Tool::Draw;  // a stroke from empty space
    rig.run();
    rig.h.move_to({rig.x(0.5), rig.y(60)}).press();
    rig.run();
    // A short move first turns the press into a stroke, so the frames measured below contain only
    // scrolling.
    rig.h.move_to({rig.x(0.5) + 10.0f, rig.y(60)});
    rig.run();
    const double before = visible_range(rig.view, 10.0).start;
    rig.h.move_to({1100.0f, rig.y(60)});  // past the right edge: full speed
    for (int i = 0; i < 60; ++i) rig.run();
    const double moved = visible_range(rig.view, 10.0).start - before;
    // 60 × 1/60 s × 1.2 × 1000 px = 1200 px at 400 px a second.
    std::printf("auto-scroll over 60 frames of 1/60 s: %.6f s (1200 px)\n", moved);
    // 3 s is well short of the 7.5 s that can scroll, so the end of the roll does not cut the
    // distance.
    EXPECT_NEAR(moved, 3.0, 1e-3);
    rig.h.release();
    rig.run();
    // The stroke survives the scrolling and still reports something on release.
    ASSERT_FALSE(rig.events.empty());
}

}  // namespace
