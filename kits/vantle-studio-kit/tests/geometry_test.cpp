/*
 * Checks the piano roll's layout arithmetic against hand-worked numbers: note rectangles, pitch
 * rows, marquee hits, tick steps, and how a view is framed and scrolled. Inputs come largely from
 * fixture helpers such as geometry() and index_of(), and most results are compared exactly. The
 * default geometry puts 0 s at x = 100 with 100 px per second and 16 px rows, so a change to those
 * defaults shifts many expected values here. Empty, NaN and out-of-range inputs are covered next
 * to the ordinary ones.
 */
#include "roll_fixture.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace roll_test;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NoteRect, MinimumWidthAndRowGap) {
    const RollGeometry g = geometry();
    // 2 s lies at 100 + 2 × 100 = 300. Pitch 127 is the top row, so pitch 60 spans 1072 to 1088,
    // and the note leaves 1 px free at both ends: 1073 to 1087.
    const Rect r = note_rect(g, 60, 2.0, 3.0);
    EXPECT_EQ(r.min.x, 300.0f);
    EXPECT_EQ(r.max.x, 400.0f);
    EXPECT_EQ(r.min.y, 2048.0f - 61.0f * 16.0f + 1.0f);
    EXPECT_EQ(r.max.y, 2048.0f - 61.0f * 16.0f + 15.0f);
    // A note without length and one with a NaN end both get the minimum width of 3 px.
    EXPECT_EQ(note_rect(g, 60, 2.0, 2.0).max.x, 303.0f);
    EXPECT_EQ(note_rect(g, 60, 2.0, nan).max.x, 303.0f);

    // In a 2 px row a gap at both ends would leave no height, so the note keeps 1 px: the top row
    // spans 0 to 2 and the note 1 to 2.
    const RollGeometry tiny = geometry(0.0, 10.0, 1000.0f, 2.0f);
    const Rect t = note_rect(tiny, 127, 0.0, 1.0);
    EXPECT_EQ(t.min.y, 1.0f);
    EXPECT_EQ(t.max.y, 2.0f);
}

TEST(PitchRange, RowsOfARect) {
    const RollGeometry g = geometry();  // content 0..2048, 16 px rows
    using Pair = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(pitch_range_in_rect(g, Rect{{0, 2100}, {10, 2200}}), (Pair{0, 0}));      // below
    EXPECT_EQ(pitch_range_in_rect(g, Rect{{0, -300}, {10, -100}}), (Pair{127, 127}));  // above
    // Row 60 spans 1072 to 1088. The first rect, 1076 to 1084, stays inside it; the next, 1071 to
    // 1089, reaches 1 px into both neighbours.
    EXPECT_EQ(pitch_range_in_rect(g, Rect{{0, 2048 - 16 * 61 + 4}, {10, 2048 - 16 * 60 - 4}}), (Pair{60, 60}));
    EXPECT_EQ(pitch_range_in_rect(g, Rect{{0, 2048 - 16 * 61 - 1}, {10, 2048 - 16 * 60 + 1}}), (Pair{59, 61}));
    EXPECT_EQ(pitch_range_in_rect(g, Rect{{0, -5}, {10, 3000}}), (Pair{0, 127}));
    const float n = std::numeric_limits<float>::quiet_NaN();
    // For NaN edges the test fixes no particular rows, just that both results are valid pitches.
    const auto [lo, hi] = pitch_range_in_rect(g, Rect{{0, n}, {10, n}});
    EXPECT_LE(lo, 127);
    EXPECT_LE(hi, 127);

    // The rect covers 2 s to 3 s, and the window reaches 0.045 s further on either side, which is
    // 4.5 px at this scale.
    const RollWindow w = window_for_rect(g, Rect{{300, 2048 - 16 * 61 + 4}, {400, 2048 - 16 * 60 - 4}});
    EXPECT_DOUBLE_EQ(w.start, 2.0 - 0.045);
    EXPECT_DOUBLE_EQ(w.end, 3.0 + 0.045);
    EXPECT_EQ(w.lowest, 60);
    EXPECT_EQ(w.highest, 60);
}

TEST(MarqueeHitsNote, ThinColumnsAndRects) {
    const RollGeometry g = geometry();
    const float y = y_of(g, 60);
    const RollNoteView note{{}, 1, 2.0, 2.01, 60, 100};  // 2 physical px at 200 px/s
    const PixelSnap snap{0.0, 200.0, 2.0f};              // columns 400..402 = logical 300..301
    // A marquee without height still hits. Touching the left edge at 300 counts, while starting on
    // the right edge at 301 does not.
    EXPECT_TRUE(marquee_hits_note(note, g, snap, Rect{{290.0f, y}, {300.0f, y}}));
    EXPECT_FALSE(marquee_hits_note(note, g, snap, Rect{{290.0f, y}, {299.9f, y}}));
    EXPECT_FALSE(marquee_hits_note(note, g, snap, Rect{{301.0f, y}, {310.0f, y}}));
    // Without the snap the 3 px rect (300..303) counts.
    EXPECT_TRUE(marquee_hits_note(note, g, std::nullopt, Rect{{302.0f, y}, {310.0f, y}}));
    // 20 px further down is beyond the 16 px row, so the matching x range is not enough.
    EXPECT_FALSE(marquee_hits_note(note, g, std::nullopt, Rect{{302.0f, y + 20.0f}, {310.0f, y + 30.0f}}));
}

// In the beat rows f is the number of beats that 58 px cover: 8 beats over 464 px are 58 px each,
// so f = 1. The time rows state the seconds that 74 px cover, and the step is the next one not
// below that: 0.3 becomes 0.5, while 0.02 fits exactly.
TEST(TickLattice, BeatAndTimeSteps) {
    // 8 beats at 120 BPM = 4 s.
    const struct {
        const char* what;
        bool beats;
        double span;
        float width;
        Snap snap;
        // Seconds in the beat rows too: a beat at 120 BPM lasts 0.5 s, so 0.5 / 32 is a
        // thirty-second of a beat.
        double step;
    } cases[] = {
        {"f = 1", true, 4.0, 464.0f, Snap::Sixteenth, 0.5},
        {"f = 2", true, 4.0, 232.0f, Snap::Sixteenth, 1.0},
        {"f = 0.3, 1/8 triplet", true, 1.2, 464.0f, Snap::EighthTriplet, 0.5 / 3.0},
        {"f = 0.3, 1/4 triplet", true, 1.2, 464.0f, Snap::QuarterTriplet, 0.5 * 2.0 / 3.0},
        {"f = 0.5, 1/16 triplet", true, 2.0, 464.0f, Snap::SixteenthTriplet, 0.5},
        {"f = 0.01 floors at 1/32", true, 0.04, 464.0f, Snap::Sixteenth, 0.5 / 32.0},
        {"0.3 s per 74 px", false, 3.0, 740.0f, Snap::Off, 0.5},
        {"7 s per 74 px", false, 70.0, 740.0f, Snap::Off, 10.0},
        {"5000 s per 74 px", false, 50000.0, 740.0f, Snap::Off, 7200.0},
        {"0.02 s per 74 px", false, 0.2, 740.0f, Snap::Off, 0.02},
        {"1.5 s per 74 px", false, 15.0, 740.0f, Snap::Off, 2.0},
    };
    for (const auto& c : cases) {
        RollGeometry g = geometry(0.0, c.span, c.width);
        const TickLattice t = TickLattice::make(c.beats, g, 120.0, c.snap);
        EXPECT_DOUBLE_EQ(t.step, c.step) << c.what;
    }
}

TEST(TickLattice, IndicesAndIteration) {
    RollGeometry g = geometry(10.0, 2.0, 296.0f);  // 2 s over 4 × 74 px: 0.5 s steps
    TickLattice t = TickLattice::make(false, g, 120.0, Snap::Off);
    // Indices count steps from the origin at 0 s, not from the start of the view: 10 / 0.5 = 20
    // and 12 / 0.5 = 24.
    EXPECT_EQ(t.first, 20);
    EXPECT_EQ(t.last, 24);
    std::vector<double> times;
    // next() advances the lattice itself, so one object can be walked once. Ticks on both ends of
    // the view are included.
    while (const auto time = t.next()) {
        times.push_back(*time);
    }
    EXPECT_EQ(times, (std::vector<double>{10.0, 10.5, 11.0, 11.5, 12.0}));

    // Ticks before the beat origin are skipped.
    g = geometry(0.0, 2.0, 116.0f);  // 4 beats over 116 px: two-beat steps
    // The view starts at 0 s, but the first beat lies at 1 s, so the tick that would fall on 0 s
    // must not appear.
    g.beat_origin = 1.0;
    PianoRollView view;  // snap 1/16 and an origin above 0: beats
    TickLattice beats = grid_lattice(g, view);
    EXPECT_EQ(beats.step, 1.0);
    std::vector<double> beat_times;
    while (const auto time = beats.next()) {
        beat_times.push_back(*time);
    }
    EXPECT_EQ(beat_times, (std::vector<double>{1.0, 2.0}));
    // Turning the snap off switches to time with its origin at 0, until the ruler units ask for
    // beats explicitly.
    view.snap = Snap::Off;
    EXPECT_EQ(grid_lattice(g, view).origin, 0.0);  // time ruler
    view.ruler_units = RulerUnits::Beats;
    EXPECT_EQ(grid_lattice(g, view).origin, 1.0);
}

TEST(TimeAxis, Maps) {
    // 2 + 3 × 0.5 = 3.5.
    EXPECT_EQ((TimeAxis{2.0, 0.5}).map(3.0f), 3.5);
}

TEST(FrameSelection, ZoomScrollAndRows) {
    const RollNoteIndex index = index_of({{1, 5.0, 5.2, 60}, {2, 10.0, 11.0, 60}, {3, 12.0, 14.0, 72}});
    const RollNotes notes = RollNotes::indexed(index);

    PianoRollView view;
    // The return value is the pitch to centre on, while zoom and scroll are written into the view.
    // Note 1 lasts just 0.2 s, so the span is widened to 2 s around its middle at 5.1 s.
    const auto centre = frame_selection(notes, RollSelection::one(1), view, 100.0, 300.0f);
    ASSERT_TRUE(centre.has_value());
    EXPECT_EQ(*centre, 60.0f);
    const VisibleRange r = visible_range(view, 100.0);
    EXPECT_NEAR(r.span, 2.0, 1e-5);  // one bar at 120 BPM
    EXPECT_NEAR(r.start + r.span / 2.0, 5.1, 1e-4);

    // 404 is not in the index and must be ignored. Notes 2 and 3 run from 10 s to 14 s and are
    // shown in a 5 s span; their pitches 60 and 72 have the middle 66.
    const RollSelection::IdSet ids{2, 3, 404};
    view = PianoRollView{};
    EXPECT_EQ(*frame_selection(notes, RollSelection::set(ids), view, 100.0, 300.0f), 66.0f);
    EXPECT_NEAR(visible_range(view, 100.0).span, 5.0, 1e-5);
    EXPECT_EQ(view.row_height, 16.0f);  // 300 / 15 = 20 never enlarges
    view = PianoRollView{};
    frame_selection(notes, RollSelection::set(ids), view, 100.0, 150.0f);
    // The 13 pitches from 60 to 72 plus two spare rows make 15, and 150 / 15 = 10 is below the
    // current 16, so the rows shrink.
    EXPECT_EQ(view.row_height, 10.0f);
    view = PianoRollView{};
    view.row_height = std::numeric_limits<float>::quiet_NaN();
    frame_selection(notes, RollSelection::set(ids), view, 100.0, 225.0f);
    // A NaN row height is replaced by the computed one, 225 / 15 = 15.
    EXPECT_EQ(view.row_height, 15.0f);

    // Nothing selected exists: no change.
    const RollSelection::IdSet stale{404};
    view = PianoRollView{};
    view.zoom = 3.0f;
    EXPECT_FALSE(frame_selection(notes, RollSelection::set(stale), view, 100.0, 300.0f).has_value());
    EXPECT_FALSE(frame_selection(notes, RollSelection{}, view, 100.0, 300.0f).has_value());
    // The failed calls must leave the zoom of 3 as it was.
    EXPECT_EQ(view.zoom, 3.0f);

    // A selection wider than the document: zoom 1, scroll 0.
    view = PianoRollView{};
    const RollSelection::IdSet all{1, 2, 3};
    frame_selection(notes, RollSelection::set(all), view, 5.0, 300.0f);
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_EQ(view.scroll, 0.0f);
}

TEST(PitchViewport, ScrollFor) {
    const RollNoteIndex index = index_of({{1, 0.0, 1.0, 40}, {2, 5.0, 6.0, 80}});
    const RollNoteIndex none;
    // The scroll puts the middle of a pitch's row at half the height of 320. Pitch 127 is row 0
    // with its middle at 0.5 rows, which is where the 127.5 in the sums below comes from.
    const PitchViewport now{0.0f, 320.0f, 16.0f, 1};
    // Requested centre 64: (127.5 − 64) × 16 − 160.
    EXPECT_EQ(PitchViewport::scroll_for(now, std::nullopt, true, RollNotes::indexed(index), 64.0f), 856.0f);
    // First show: middle of all notes (60), or 60 without notes.
    EXPECT_EQ(PitchViewport::scroll_for(now, std::nullopt, false, RollNotes::indexed(index), std::nullopt),
              (127.5f - 60.0f) * 16.0f - 160.0f);
    const PitchViewport empty_now{0.0f, 320.0f, 16.0f, 0};
    EXPECT_EQ(PitchViewport::scroll_for(empty_now, std::nullopt, false, RollNotes::indexed(none), std::nullopt),
              920.0f);
    // Stored state that never was stored counts as none.
    const PitchViewport never{5.0f, 320.0f, 16.0f, PitchViewport::never_stored};
    // The scroll of 5 in the unstored state is ignored, and the result equals a first show: (127.5
    // − 60) × 16 − 160 = 920.
    EXPECT_EQ(PitchViewport::scroll_for(now, never, true, RollNotes::indexed(index), std::nullopt), 920.0f);
    // Unchanged sizes: no change.
    const PitchViewport stored{500.0f, 320.0f, 16.0f, 1};
    EXPECT_FALSE(PitchViewport::scroll_for(now, stored, true, RollNotes::indexed(index), std::nullopt));
    // The first notes arrive in a placed viewport (drawn by the user): it stays; in one not
    // yet placed for this document they are centred.
    const PitchViewport stored_empty{500.0f, 320.0f, 16.0f, 0};
    EXPECT_FALSE(PitchViewport::scroll_for(now, stored_empty, true, RollNotes::indexed(index), std::nullopt));
    EXPECT_EQ(PitchViewport::scroll_for(now, stored_empty, false, RollNotes::indexed(index), std::nullopt), 920.0f);
    // Taller rows keep the centre pitch: d = (160 + 500) / 16 = 41.25 rows; × 20 − 160.
    const PitchViewport taller{0.0f, 320.0f, 20.0f, 1};
    EXPECT_EQ(PitchViewport::scroll_for(taller, stored, true, RollNotes::indexed(index), std::nullopt), 665.0f);
    // Clamped into the content: never above 128 rows − height, never below 0.
    EXPECT_EQ(PitchViewport::scroll_for(now, std::nullopt, true, RollNotes::indexed(index), -10.0f),
              128.0f * 16.0f - 320.0f);
    EXPECT_EQ(PitchViewport::scroll_for(now, std::nullopt, true, RollNotes::indexed(index), 127.0f), 0.0f);
}

}  // namespace
