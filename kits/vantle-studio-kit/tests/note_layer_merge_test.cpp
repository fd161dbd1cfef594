// The note layer: thin notes of a crowded window merged into physical-pixel cells, the
// cell priorities, the drag overlays, and no allocation once warm.

#include "paint_fixture.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/alloc_counter.hpp"

#include <set>

namespace roll_test {
namespace {

// 100 px of content over 10 s at 2 physical px per point: 20 physical px per second, 200
// columns. 700 one-pixel filler notes at pitch 20 make the window crowded (> 3 per column).
struct Crowded {
    PaintBench bench;
    RollGeometry g = geometry(0.0, 10.0, 100.0f, 16.0f);
    std::vector<TestNote> notes;
    std::vector<RollNoteView> views;
    NoteLayerScratch scratch;

    // Filler ids start at 1000, clear of the small ids that the tests add and select. 700 notes
    // over 200 columns is already 3.5 per column, so the merge is on before a test adds anything.
    // The last filler runs from 6.99 to 7.04 s, which leaves the columns from 141 up free of
    // fillers.
    Crowded() {
        bench.pixels_per_point = 2.0f;
        for (NoteId i = 0; i < 700; ++i) {
            notes.push_back({1000 + i, static_cast<double>(i) * 0.01, static_cast<double>(i) * 0.01 + 0.05, 20, 64});
        }
    }
    void add(const TestNote& n) { notes.push_back(n); }

    // Rebuilds the views from notes, so anything added since the last call is included. The ASSERT
    // leaves only this helper: when no snap comes back, the calling test goes on with a scratch
    // that this call has not filled.
    void paint(const RollSelection& selection = {}, const GridOverlay& overlay = {}) {
        views = views_of(notes);
        const RollNotes source = RollNotes::list(views);
        const auto snap = pixel_snap_for(source, g, bench.painter.clip(), bench.pixels_per_point);
        ASSERT_TRUE(snap.has_value());
        NoteLayerInputs inputs{source, selection, 0.0, false, false, true};
        paint_note_layer(bench.canvas(), inputs, Theme::dark_palette(), g, snap, overlay, scratch);
    }
    std::size_t cells() const {
        std::size_t n = 0;
        for (int p = 0; p < 128; ++p) {
            // A value of 0 is an empty cell, so each non-zero one adds one to the count.
            for (const std::uint16_t c : scratch.row(static_cast<std::uint8_t>(p))) {
                n += c != 0;
            }
        }
        return n;
    }
    // The state sits in the high byte and the velocity in the low one, so comparing cells as plain
    // integers ranks state first: state 3 at velocity 10 is 778, above state 1 at velocity 120,
    // which is 376.
    static std::uint16_t cell(int state, int velocity) { return static_cast<std::uint16_t>(state << 8 | velocity); }
};

// The limit is strict: 300 notes on 100 columns is exactly 3 each and gives no snap, while half
// the scale leaves 50 columns with 6 notes each.
TEST(PixelSnap, OnlyWhenMoreThanThreeNotesPerColumn) {
    const RollGeometry g = geometry(0.0, 10.0, 100.0f);
    std::vector<TestNote> notes;
    for (NoteId i = 0; i < 300; ++i) {
        notes.push_back({i, static_cast<double>(i) * 0.03, static_cast<double>(i) * 0.03 + 0.01, 60});
    }
    const auto views = views_of(notes);
    const gui::Rect all{{-1e4f, -1e4f}, {1e4f, 1e4f}};
    EXPECT_FALSE(pixel_snap_for(RollNotes::list(views), g, all, 1.0f));  // 300 notes, 100 columns
    const auto snap = pixel_snap_for(RollNotes::list(views), g, all, 0.5f);  // 50 columns
    ASSERT_TRUE(snap);
    // 100 points at 0.5 physical px each make 50 px over 10 s, so 5 per second.
    EXPECT_DOUBLE_EQ(snap->pixels_per_second, 5.0);
    EXPECT_FLOAT_EQ(snap->pixels_per_logical, 0.5f);
}

TEST(NoteLayer, ThinNotesBecomeCellsWideOnesRects) {
    Crowded c;
    c.add({1, 8.0, 8.09, 60, 90});   // 1.8 physical px: cells 160 and 161
    c.add({2, 9.0, 9.15, 60, 90});   // 3 physical px: a rect
    c.paint();
    const auto row = c.scratch.row(60);
    ASSERT_EQ(row.size(), 200u);
    // State 1 is a plain note. 8.0 s lands on 160 and 8.09 s on 161.8, so the partly covered cell
    // 161 is filled and 162 stays empty.
    EXPECT_EQ(row[160], Crowded::cell(1, 90));
    EXPECT_EQ(row[161], Crowded::cell(1, 90));
    EXPECT_EQ(row[162], 0);
    // The wide note starts in column 180 and must leave no cell there, or it would show both as a
    // cell and as a rect.
    EXPECT_EQ(row[180], 0);
    // The fillers cover columns 0..140 (note i spans 0.2 i .. 0.2 i + 1 physical px), 141 columns.
    EXPECT_EQ(c.cells(), 141u + 2u);
    const auto meshes = c.bench.all<gui::MeshShape>();
    ASSERT_EQ(meshes.size(), 1u);
    // The cells share one mesh with six indices to a quad, so last_quads has to agree with what
    // reached the shape list.
    EXPECT_EQ(c.scratch.last_quads() * 6, meshes[0]->indices.size());
    std::size_t bodies = 0;
    for (const auto* r : c.bench.all<gui::RectShape>()) {
        bodies += r->rect.min.x == x_of(c.g, 9.0);
    }
    EXPECT_EQ(bodies, 1u);
}

// A chord of many voices on one pitch: a run of wide notes that look the same is painted
// once; a note that differs between them starts a run of its own.
TEST(NoteLayer, RunOfLookAlikeWideNotesPaintsOnce) {
    Crowded c;
    const auto bodies = [&](double start, double end) {
        std::size_t n = 0;
        for (const auto* r : c.bench.all<gui::RectShape>()) {
            n += r->rect.min.x == x_of(c.g, start) && r->rect.max.x == x_of(c.g, end);
        }
        return n;
    };
    // 0.5 s is 10 physical px, so these are painted as rects and not as cells.
    for (NoteId i = 0; i < 500; ++i) c.add({1 + i, 9.0, 9.5, 60, 90});
    c.add({600, 9.0, 9.5, 60, 91});
    // Looks like the first 500, but the note at velocity 91 has ended their run, so this one is
    // painted again.
    c.add({601, 9.0, 9.5, 60, 90});
    c.paint();
    EXPECT_EQ(bodies(9.0, 9.5), 3u) << "the 500, the louder one, the last";
}

// The times 5.0, 6.0 and 7.0 s fall in columns 100, 120 and 140. The selected note comes before
// its plain rival at 6.0 s and after it at 7.0 s, so the result can't hang on the order of adding.
TEST(NoteLayer, CellPriorityStateThenVelocity) {
    Crowded c;
    c.add({1, 5.0, 5.05, 70, 30});   // plain soft
    c.add({2, 5.0, 5.05, 70, 100});  // plain loud: shows
    c.add({3, 6.0, 6.05, 70, 10});   // selected soft: hides the loud plain note
    c.add({4, 6.0, 6.05, 70, 120});
    c.add({5, 7.0, 7.05, 70, 127});  // plain loud
    c.add({6, 7.0, 7.05, 70, 5});    // selected, added later
    const RollSelection::IdSet ids{3, 6};
    c.paint(RollSelection::set(ids));
    const auto row = c.scratch.row(70);
    EXPECT_EQ(row[100], Crowded::cell(1, 100));
    // State 3 is a selected note; it wins at velocity 10 against a plain 120.
    EXPECT_EQ(row[120], Crowded::cell(3, 10));
    EXPECT_EQ(row[140], Crowded::cell(3, 5));
}

// The drag lives only in the overlay and the note list keeps the old place. Moving by 1 s and 2
// pitches takes the cell from column 100 of row 70 to column 120 of row 72, where state 4 marks it
// as dragged.
TEST(NoteLayer, DraggedCellsAtTheirMovedPlace) {
    Crowded c;
    c.add({1, 5.0, 5.05, 70, 90});
    GridOverlay overlay;
    overlay.drag_mode = DragMode::Move;
    overlay.pitch_delta = 2;
    overlay.time_delta = 1.0;
    c.paint(RollSelection::one(1), overlay);
    EXPECT_EQ(c.scratch.row(70)[100], 0);
    EXPECT_EQ(c.scratch.row(72)[120], Crowded::cell(4, 90));
}

TEST(NoteLayer, SingleNotePreviewPaintsOnlyAtThePreview) {
    PaintBench bench;
    const RollGeometry g = geometry();
    const auto views = views_of({{5, 1.0, 2.0, 60, 100}, {6, 4.0, 5.0, 62, 100}});
    GridOverlay overlay;
    overlay.drag_mode = DragMode::Move;
    // Note 5 is stored at 1.0 s but previewed at 3.0 s; its stored place must stay empty while
    // note 6 is painted as usual.
    overlay.preview = NotePreview{5, 3.0, 4.0, 2.0, 64};
    NoteLayerScratch scratch;
    NoteLayerInputs inputs{RollNotes::list(views), RollSelection::one(5), 0.0, false, false, false};
    paint_note_layer(bench.canvas(), inputs, Theme::dark_palette(), g, std::nullopt, overlay, scratch);
    std::set<float> lefts;
    for (const auto* r : bench.all<gui::RectShape>()) {
        // Bodies here are 100 px wide in 16 px rows, so this keeps them and drops narrow details
        // such as a 1 px strip.
        if (r->rect.height() > 10.0f && r->rect.width() > 50.0f) {
            lefts.insert(r->rect.min.x);
        }
    }
    EXPECT_FALSE(lefts.contains(x_of(g, 1.0)));
    EXPECT_TRUE(lefts.contains(x_of(g, 3.0)));
    EXPECT_TRUE(lefts.contains(x_of(g, 4.0)));
}

TEST(NoteLayer, DragWidensTheWindowToNotesComingIntoView) {
    PaintBench bench;
    const RollGeometry g = geometry(0.0, 10.0);
    const auto views = views_of({{5, 12.0, 13.0, 60, 100}});  // outside the view until moved
    GridOverlay overlay;
    overlay.drag_mode = DragMode::Move;
    // Moves the note from 12..13 s to 2..3 s. A search of just the visible 0..10 s would miss it,
    // as its stored time lies outside.
    overlay.time_delta = -10.0;
    NoteLayerScratch scratch;
    NoteLayerInputs inputs{RollNotes::list(views), RollSelection::one(5), 0.0, false, false, false};
    paint_note_layer(bench.canvas(), inputs, Theme::dark_palette(), g, std::nullopt, overlay, scratch);
    bool found = false;
    for (const auto* r : bench.all<gui::RectShape>()) {
        found = found || r->rect.min.x == x_of(g, 2.0);
    }
    EXPECT_TRUE(found);
}

TEST(NoteLayer, OverlaysAndPlayhead) {
    PaintBench bench;
    const RollGeometry g = geometry();
    const Theme dark = Theme::dark_palette();
    GridOverlay overlay;
    overlay.marquee = MarqueeOverlay{Rect{{200.0f, 100.0f}, {300.0f, 200.0f}}, false};
    overlay.ghost = GhostNote{6.0, 7.0, 40};
    overlay.edge_indicator = EdgeIndicator{Rect{{500.0f, 10.0f}, {540.0f, 24.0f}}, NoteEdge::End};
    NoteLayerScratch scratch;
    // With no notes at all, every shape in the list comes from the overlays or the playhead.
    const std::vector<RollNoteView> none;
    NoteLayerInputs inputs{RollNotes::list(none), {}, 2.5, false, false, false};
    paint_note_layer(bench.canvas(), inputs, dark, g, std::nullopt, overlay, scratch);
    bool marquee = false;
    bool ghost = false;
    for (const auto* r : bench.all<gui::RectShape>()) {
        marquee = marquee || (r->fill == dark.accent.faded(0.16f) && r->stroke.colour == dark.accent);
        ghost = ghost || r->rect.min.x == x_of(g, 6.0);
    }
    EXPECT_TRUE(marquee);
    EXPECT_TRUE(ghost);
    const auto lines = bench.all<gui::LineShape>();
    // The order of the lines is checked too: the edge indicator's comes first, 1 px inside its
    // right edge (540 - 1), and the line at the playhead time of 2.5 s comes last, over the
    // others.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FLOAT_EQ(lines[0]->from.x, 539.0f);
    EXPECT_FLOAT_EQ(lines[1]->stroke.width, 4.0f);
    EXPECT_FLOAT_EQ(lines[2]->from.x, x_of(g, 2.5));
}

TEST(NoteLayer, WarmCrowdedFrameDoesNotAllocate) {
    RollNoteIndex index;
    for (NoteId i = 0; i < 50'000; ++i) {
        // 50,000 notes, 0.012 s apart, fill the 600 s view: about 42 for each of the 1200 columns,
        // far above the limit of 3. Pitches run over 21..108 and velocities over 1..127.
        index.extend(NoteBatch{{}, i, static_cast<double>(i) * 0.012, static_cast<double>(i) * 0.012 + 0.2,
                               static_cast<std::uint8_t>(21 + i * 7 % 88), static_cast<std::uint8_t>(1 + i % 127)});
    }
    const RollNotes notes = RollNotes::indexed(index);
    const RollGeometry g = geometry(0.0, 600.0, 1200.0f, 6.0f);
    const RollSelection::IdSet ids{10, 20, 30};
    PaintBench bench;
    NoteLayerScratch scratch;
    const Theme theme = Theme::dark_palette();
    // One whole frame, including the snap and the selection, so allocations made while preparing
    // the inputs count as well.
    const auto frame = [&] {
        const auto snap = pixel_snap_for(notes, g, bench.painter.clip(), 1.0f);
        NoteLayerInputs inputs{notes, RollSelection::set(ids), 30.0, true, false, true};
        paint_note_layer(bench.canvas(), inputs, theme, g, snap, {}, scratch);
        // Has to come before clear: once the list is empty there are no shapes left to take
        // buffers back from.
        scratch.reclaim(bench.list);
        bench.list.clear();
        return snap.has_value();
    };
    // Also proves that the snap is on; without it the zero below would say nothing about the
    // merged path.
    ASSERT_TRUE(frame());
    frame();
    // Created after two frames, so the growth of buffers in those is not counted.
    velmora::testing::AllocationCounter counter;
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
}  // namespace roll_test
