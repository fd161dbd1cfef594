/*
 * Checks the staff painters by the shapes they emit, not by rendered pixels. Each test builds a
 * layout by hand, runs one or more painters through a Recorder, then reads back the lines, paths,
 * circles and texts with their coordinates, colours and order. The layout puts 150 px measures at
 * x = 44, 194 and 344 with the staff from y = 20 to 54, and the expected numbers follow from that.
 * Since y grows downwards, higher on the page means a smaller y. Several tests index into the
 * shape list, so the painting order is part of what they fix.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/staff/glyph_painters.hpp"
#include "velmora/staff/staff_paint.hpp"
#include "velmora/vantle/text.hpp"

// The painters recorded into a shape list and read back.
namespace velmora::staff {
namespace {

using gui::Vec2;

// Owns the shape list that a painter writes to. Each paint clears that list first and then runs
// the callback inside a harness frame, so all() reports the latest paint only. The pointers from
// all() refer to shapes held by the list: read them before painting again, or they dangle.
struct Recorder {
    gui::testing::Harness h;
    gui::ShapeList list;
    vantle::Theme theme = vantle::Theme::light_palette();
    // The font goes in before the first frame, since clefs, heads, flags and rests are checked as
    // glyphs of it.
    Recorder() { kit::fonts::install_music_font(h.ctx()); }

    template <class F>
    void paint(F&& f, gui::Rect clip = gui::Rect::everything()) {
        list.clear();
        h.frame([&](gui::Context& ctx) {
            gui::Painter p(list, clip);
            f(ctx, p);
        });
    }
    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const auto& s : list.shapes())
            if (const T* x = std::get_if<T>(&s.shape)) out.push_back(x);
        return out;
    }
};

// A one-staff layout of `count` measures of 150 px on one system.
StaffLayout layout_of(std::size_t count, const score::ScorePart& part) {
    // No staff space is set here, and the tests count on 8.5: five lines from 20 to 20 + 4 * 8.5 =
    // 54. The straight spacing spreads the ticks of a measure evenly over its width, so its middle
    // lies 75 px from its left edge. View and score indices are equal.
    StaffLayout l;
    l.part = part;
    l.measures = test::timeline_of(part);
    l.staff_count = 1;
    l.ticks_per_quarter = test::ticks_per_quarter;
    StaffSystem s;
    s.first_staff_offset = 20.0f;
    s.bottom_y = 80.0f;
    float x = 44.0f;
    for (std::size_t i = 0; i < count; ++i) {
        s.measures.push_back({x, 0.0f, x + 150.0f, 80.0f, i, i});
        l.placements.spacing.push_back(MeasureSpacing::straight(x, x + 150.0f));
        x += 150.0f;
    }
    s.right_x = x;
    l.systems.push_back(s);
    return l;
}

TEST(StaffBarline, StylesGiveLinesAtTheirPlaces) {
    // Staff top 20, spacing 8.5: d = 5, o = 2; the measure's right edge at 194.
    struct Case {
        std::uint8_t style;
        bool last;
        std::vector<std::pair<float, float>> lines;  // (x, width)
    };
    // A normal style on the last measure gives the same thin and thick pair as style 2, while an
    // explicit 1 or 8 there keeps its own look. Thin lines sit on the edge, 194, or d before it,
    // 189. A thick line at the right is centred on 193, so its 2.2 px end at 194.1, about the
    // measure's edge.
    const Case cases[] = {
        {0, false, {{194.0f, 1.0f}}},          {0, true, {{189.0f, 1.0f}, {193.0f, 2.2f}}},
        {1, true, {{189.0f, 1.0f}, {194.0f, 1.0f}}},  {2, false, {{189.0f, 1.0f}, {193.0f, 2.2f}}},
        {3, false, {{189.0f, 2.2f}, {194.0f, 1.0f}}}, {4, false, {{189.0f, 2.2f}, {193.0f, 2.2f}}},
        {5, false, {{194.0f, 1.0f}}},          {6, false, {{194.0f, 1.0f}}},
        {7, false, {{194.0f, 1.0f}}},          {8, true, {}},
    };
    Recorder r;
    for (const Case& c : cases) {
        auto part = test::part_of(2, 1);
        const std::size_t at = c.last ? 1 : 0;
        part.measures[at].barlines.right_bar_style = c.style;
        StaffLayout l = layout_of(2, part);
        PlacedMeasure m = l.systems[0].measures[at];
        // Both measures get the same edge, so one table of x values serves the last measure too,
        // which would otherwise end at 344.
        m.right_x = 194.0f;
        const StaffPositions staves = staff_positions(l, l.systems[0]);
        r.paint([&](gui::Context&, gui::Painter& p) { paint_barline(p, r.theme, 2, &*l.part, m, staves.list()); });
        const auto lines = r.all<gui::LineShape>();
        // The count must match before the loop, which indexes the expected lines by the painted
        // ones.
        ASSERT_EQ(lines.size(), c.lines.size()) << "style " << int{c.style};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_FLOAT_EQ(lines[i]->from.x, c.lines[i].first) << "style " << int{c.style} << " line " << i;
            EXPECT_FLOAT_EQ(lines[i]->stroke.width, c.lines[i].second) << "style " << int{c.style} << " line " << i;
            const float over = c.style == 0 && !c.last ? 2.0f : 2.0f;
            // Every line overshoots the staff by 2 px at both ends, from 18 to 56.
            EXPECT_FLOAT_EQ(lines[i]->from.y, 20.0f - over);
            EXPECT_FLOAT_EQ(lines[i]->to.y, 54.0f + over);
        }
    }
}

// An unbeamed note with its stem up, 30 px long and 4 px right of the head's centre. Height and
// staff step are set independently, so the caller must choose a matching pair where both matter;
// the ledger test uses this to hold the head at 100 and vary only the step.
PlacedNote note_at(float x, float y, std::int32_t step, std::uint64_t measure = 0) {
    PlacedNote n;
    n.view_measure = measure;
    n.head_x = x;
    n.head_y = y;
    n.staff_step = step;
    n.stem_x = x + 4.0f;
    n.stem_end_y = y - 30.0f;
    n.stem_up = 1;
    return n;
}

TEST(StaffNote, LedgerLinesFromStepSix) {
    // One step is half a space, 4.25 px, and ledger lines lie on the even steps from 6 outwards.
    // At step 7 the head sits just above the line of step 6, so that line is at 100 + 4.25. At
    // step 8 there are two, the one nearer the staff first: 100 + 8.5 for step 6, then 100 through
    // the head. Negative steps mirror this.
    const std::pair<std::int32_t, std::vector<float>> cases[] = {
        {5, {}}, {6, {100.0f}}, {7, {104.25f}}, {8, {108.5f, 100.0f}}, {-7, {95.75f}}, {-8, {91.5f, 100.0f}},
    };
    Recorder r;
    for (const auto& [step, ys] : cases) {
        PlacedNote n = note_at(50.0f, 100.0f, step);
        // Without a stem, the ledger lines are the only line shapes left to count.
        n.head_style.stem = 0;
        r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_note(ctx, p, n, 8.5f, r.theme.text); });
        const auto lines = r.all<gui::LineShape>();
        ASSERT_EQ(lines.size(), ys.size()) << "step " << step;
        for (std::size_t i = 0; i < ys.size(); ++i) {
            EXPECT_FLOAT_EQ(lines[i]->from.y, ys[i]) << "step " << step;
            EXPECT_FLOAT_EQ(lines[i]->from.x, 50.0f - 8.5f);
            EXPECT_FLOAT_EQ(lines[i]->to.x, 50.0f + 8.5f);
            EXPECT_FLOAT_EQ(lines[i]->stroke.width, 1.0f);
        }
    }
}

TEST(StaffNote, FlagByValueAndBeam) {
    // Flags come in pairs, stem up then stem down, so the code point is U+E240 + 2 * (flags - 1),
    // plus 1 for a stem down: four flags down give U+E240 + 6 + 1 = U+E247.
    EXPECT_EQ(flag_code_point(1, true), U'\uE240');
    EXPECT_EQ(flag_code_point(1, false), U'\uE241');
    EXPECT_EQ(flag_code_point(2, true), U'\uE242');
    EXPECT_EQ(flag_code_point(2, false), U'\uE243');
    EXPECT_EQ(flag_code_point(4, false), U'\uE247');
    // Rests count up from U+E4E3 by value, so 6 gives U+E4E9; 9 is out of range and falls back to
    // the glyph of value 0.
    EXPECT_EQ(rest_code_point(0), U'\uE4E3');
    EXPECT_EQ(rest_code_point(6), U'\uE4E9');
    EXPECT_EQ(rest_code_point(9), U'\uE4E3');
    EXPECT_EQ(accidental_code_point(-3), U'\uE264');
    EXPECT_EQ(accidental_code_point(3), U'\uE263');
    Recorder r;
    // Counts glyphs only: head and flag are text shapes, while the stem is a line and does not add
    // to the number.
    const auto texts = [&](std::uint8_t flags, bool beamed) {
        PlacedNote n = note_at(50.0f, 100.0f, 0);
        n.head_style.flags = flags;
        n.beamed = beamed ? 1 : 0;
        r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_note(ctx, p, n, 8.5f, r.theme.text); });
        return r.all<gui::TextShape>().size();
    };
    EXPECT_EQ(texts(0, false), 1u) << "a quarter: the head only";
    EXPECT_EQ(texts(2, false), 2u) << "a lone sixteenth: head and flag";
    EXPECT_EQ(texts(2, true), 1u) << "a beamed sixteenth has no flag";
    // The stem starts 0.168 sp off the head centre, towards the stem end, 0.12 sp wide.
    const auto stems = r.all<gui::LineShape>();
    // The list still holds the last paint, the beamed sixteenth. Step 0 needs no ledger line, so
    // the single line must be the stem, which also shows that a beamed note keeps it.
    ASSERT_EQ(stems.size(), 1u);
    EXPECT_FLOAT_EQ(stems[0]->from.y, 100.0f - 0.168f * 8.5f) << "an up stem starts above the head's centre";
    EXPECT_FLOAT_EQ(stems[0]->stroke.width, 0.12f * 8.5f);
}

TEST(StaffBeam, LevelsSixApartAndThick) {
    Recorder r;
    // The beam slopes from (10, 50) to (60, 40). Staff space 17 is twice the usual 8.5, which
    // doubles every measure and shows that thickness and distance scale with the staff.
    BeamPlacement b{10.0f, 50.0f, 60.0f, 40.0f, 0, 1, 2, 0};
    r.paint([&](gui::Context&, gui::Painter& p) { paint_beam(p, b, 17.0f, r.theme.text); });
    const auto paths = r.all<gui::PathShape>();
    ASSERT_EQ(paths.size(), 2u);
    // Staff space 17: f = 2, thickness 8.8, levels 12 apart, upwards for stems down.
    EXPECT_FLOAT_EQ(paths[0]->points[0].y, 50.0f - 4.4f);
    // Points 0 and 3 are the upper and lower corner at the left end, 4.4 px to either side of the
    // beam's centre line at 50.
    EXPECT_FLOAT_EQ(paths[0]->points[3].y, 50.0f + 4.4f);
    EXPECT_FLOAT_EQ(paths[1]->points[0].y, 50.0f - 12.0f - 4.4f);
    EXPECT_TRUE(paths[1]->closed);
}

TEST(StaffCurve, ThirteenPointsCulledAndTransparent) {
    Recorder r;
    r.paint([&](gui::Context&, gui::Painter& p) {
        // Of the three curves only this one may leave a path: the second is too short to draw and
        // the third lies wholly right of the clip, which ends at 100.
        paint_curve(p, {0.0f, 10.0f}, {24.0f, 10.0f}, 10.0f, r.theme.text, 1.0f);
        paint_curve(p, {0.0f, 10.0f}, {0.5f, 10.0f}, 10.0f, r.theme.text, 1.0f);  // under 1 px apart
        paint_curve(p, {500.0f, 10.0f}, {530.0f, 10.0f}, 10.0f, r.theme.text, 1.0f);  // outside the clip
    }, {{-5.0f, -5.0f}, {100.0f, 100.0f}});
    const auto paths = r.all<gui::PathShape>();
    ASSERT_EQ(paths.size(), 1u);
    // Thirteen points make twelve segments, so index 6 is exactly the middle. For a quadratic
    // curve the middle is half the ends plus half the control point: with ends at 10 and the
    // control at 10 + 1.1 * 10 = 21, y is 15.5.
    ASSERT_EQ(paths[0]->points.size(), 13u);
    EXPECT_FALSE(paths[0]->closed);
    EXPECT_FLOAT_EQ(paths[0]->points[6].x, 12.0f);
    EXPECT_FLOAT_EQ(paths[0]->points[6].y, 10.0f + 0.5f * 11.0f) << "half the control point's 1.1 × bulge";
    EXPECT_FLOAT_EQ(paths[0]->stroke.width, 1.2f);
}

// Ties: A at the end of system 0, B at the start of system 1.
TEST(StaffTies, AcrossASystemBreakInTwoHalves) {
    // The layout has only one system; the break exists solely in the notes' own fields, system,
    // system_right_x and staff_left_x. The first half therefore runs from beside the head of A to
    // 6 px before the system's end, 194, and the second from 6 px after the staff's left, 50, to
    // just before the head of B.
    auto part = test::part_of(2, 1);
    StaffLayout l = layout_of(2, part);
    PlacedNote a = note_at(170.0f, 40.0f, 0, 0);
    a.system_right_x = 200.0f;
    a.stem_up = 1;
    PlacedNote b = note_at(80.0f, 140.0f, 0, 1);
    b.system = 1;
    b.staff_left_x = 44.0f;
    l.placements.notes = {a, b};
    // A tie is a pair of indices into placements.notes, so the order of that list matters.
    l.placements.ties = {{0, 1}};
    Recorder r;
    r.paint([&](gui::Context&, gui::Painter& p) { paint_ties(p, r.theme, l, StaffCursor{0, 0.0f}); });
    const auto paths = r.all<gui::PathShape>();
    ASSERT_EQ(paths.size(), 2u);
    const float s = 8.5f;
    EXPECT_FLOAT_EQ(paths[0]->points.front().x, 170.0f + 0.9f * s);
    EXPECT_FLOAT_EQ(paths[0]->points.back().x, 200.0f - 6.0f);
    // The stem points up, so the tie hangs below the head, 0.55 spaces lower.
    EXPECT_FLOAT_EQ(paths[0]->points.back().y, 40.0f + 0.55f * s);
    EXPECT_FLOAT_EQ(paths[1]->points.front().x, 44.0f + 6.0f);
    EXPECT_FLOAT_EQ(paths[1]->points.back().x, 80.0f - 0.9f * s);
    EXPECT_EQ(paths[0]->stroke.colour, r.theme.text) << "the tie starts in the cursor's measure";
    // Now the cursor is in the measure where the tie ends, yet the first half is faded: the colour
    // goes by the starting note.
    r.paint([&](gui::Context&, gui::Painter& p) { paint_ties(p, r.theme, l, StaffCursor{1, 0.0f}); });
    EXPECT_EQ(r.all<gui::PathShape>()[0]->stroke.colour, theme::fade(r.theme.text, 0.72f));
}

TEST(StaffCaptions, DroppedWithoutRoomShortenedWithLittle) {
    auto part = test::part_of(1, 1);
    StaffLayout l = layout_of(1, part);  // measure 44..194, 3840 ticks
    // A chord's x is 44 + 150 * tick / 3840, so tick 192 lands on 51.5 and tick 3456 on 179. Its
    // room is the distance to the next chord, or to the measure's end at 194, less 3 px: for the
    // last one 194 - 179 - 3 = 12. The limit for dropping a caption thus lies between 4.5 and 12.
    const std::vector<score::ChordPlacement> chords = {
        {"Cmaj7", 0, 0},       // 44; the next one is 7.5 px on: room 4.5, dropped
        {"Dm7", 0, 192},       // 51.5; the next at 179: room 124.5, fits
        {"G13sus4add9", 0, 3456},  // 179: room 12, shortened
    };
    Recorder r;
    r.paint([&](gui::Context& ctx, gui::Painter& p) {
        paint_chord_captions(ctx, p, l, chords, l.systems[0].measures[0], r.theme.accent_strong);
    });
    const auto texts = r.all<gui::TextShape>();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FLOAT_EQ(texts[0]->origin.x, 51.5f);
    EXPECT_FLOAT_EQ(texts[1]->origin.x, 179.0f);
    // Half a pixel of tolerance over the 12 px of room.
    EXPECT_LE(texts[1]->glyphs->bounds.max.x, 12.5f);
    // Confirms that the full name really is too wide for 12 px, without which the width check
    // above would say nothing about shortening.
    const auto fitted = vantle::text::fit_with_ellipsis(gui::fonts(r.h.ctx()), "G13sus4add9",
                                                        gui::FontId::proportional(15.3f), 12.0f);
    EXPECT_TRUE(fitted.shortened);
}

TEST(StaffMeasureLabel, YieldsToTheCursorLabel) {
    auto part = test::part_of(3, 1);
    StaffLayout l = layout_of(3, part);  // measures 44..194, 194..344, 344..494
    Recorder r;
    // Moving the clip's left edge stands in for scrolling. The x values come back in painting
    // order, the cursor's label before the sticky one.
    const auto labels = [&](float clip_left, std::uint64_t cursor) {
        r.paint([&](gui::Context& ctx, gui::Painter& p) {
            paint_measure_label(ctx, p, r.theme, l, l.systems[0], StaffCursor{cursor, 0.0f});
        }, {{clip_left, 0.0f}, {clip_left + 300.0f, 200.0f}});
        std::vector<float> xs;
        for (const auto* t : r.all<gui::TextShape>()) xs.push_back(t->origin.x);
        return xs;
    };
    // A label stands 3 px right of its measure's left edge, giving 47, 197 or 347. Once measure
    // starts are scrolled off, the measure at the clip's left edge gets a sticky label 3 px inside
    // the clip, so a clip at 100 gives 103.
    EXPECT_EQ(labels(0.0f, 1), std::vector<float>{47.0f}) << "not scrolled: only the first label";
    EXPECT_EQ(labels(100.0f, 2), (std::vector<float>{347.0f, 103.0f})) << "far apart: both";
    EXPECT_EQ(labels(188.0f, 2), (std::vector<float>{347.0f, 191.0f})) << "measure 0 reaches 3 px past the clip";
    // Measure 0 ends at 194, before the sticky position of 195, so measure 1 takes over and its
    // label keeps its own place at 197.
    EXPECT_EQ(labels(192.0f, 1), std::vector<float>{197.0f}) << "the cursor's measure is the sticky one";
    EXPECT_EQ(labels(170.0f, 1), (std::vector<float>{197.0f, 173.0f})) << "just apart: both";
    // The sticky label would start at 189, only 8 px before the one at 197; in the case above, 24
    // px were enough for both.
    EXPECT_EQ(labels(186.0f, 1), std::vector<float>{197.0f}) << "overlapping: only the cursor's label";
}

TEST(StaffPaintNotes, TiesThenSlursAfterEverythingElse) {
    auto part = test::part_of(2, 1);
    StaffLayout l = layout_of(2, part);
    l.placements.notes = {note_at(80.0f, 40.0f, 0, 0), note_at(120.0f, 40.0f, 0, 0), note_at(220.0f, 40.0f, 0, 1)};
    // Notes 1 and 2 are in different measures but in the same system, so the tie is one path. Two
    // halves would shift the positions counted from the end of the list below.
    l.placements.ties = {{1, 2}};
    l.placements.slurs = {{0, 1}};
    l.placements.barlines = {{194.0f, 20.0f, 54.0f, 1, 1, 0}};
    Recorder r;
    StaffPaintInput in{&r.theme, nullptr};
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, in, l, StaffCursor{0, 0.5f}); });
    const auto& shapes = r.list.shapes();
    ASSERT_GE(shapes.size(), 3u);
    // Read from the back: the slur is last, the tie second to last and a repeat dot third to last.
    // This holds for any number of heads and lines painted before them.
    const auto* slur = std::get_if<gui::PathShape>(&shapes.back().shape);
    const auto* tie = std::get_if<gui::PathShape>(&shapes[shapes.size() - 2].shape);
    ASSERT_NE(slur, nullptr);
    ASSERT_NE(tie, nullptr);
    EXPECT_EQ(slur->points.size(), 13u);
    EXPECT_FLOAT_EQ(tie->points.front().x, 120.0f + 0.9f * 8.5f) << "the tie before the slur";
    EXPECT_FLOAT_EQ(slur->points.front().x, 80.0f + 0.7f * 8.5f);
    // The repeat dots come right before the curves; the cursor measure's wash first of all,
    // then the staff lines.
    EXPECT_NE(std::get_if<gui::CircleShape>(&shapes[shapes.size() - 3].shape), nullptr);
    const auto* wash = std::get_if<gui::RectShape>(&shapes.front().shape);
    ASSERT_NE(wash, nullptr);
    // The wash covers exactly the cursor's measure, 44 to 194, and comes first so that everything
    // else is drawn over it.
    EXPECT_EQ(wash->fill, theme::fade(r.theme.accent_wash, 0.24f));
    EXPECT_FLOAT_EQ(wash->rect.min.x, 44.0f);
    EXPECT_FLOAT_EQ(wash->rect.max.x, 194.0f);
    const auto* first = std::get_if<gui::LineShape>(&shapes[1].shape);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->from.x, 44.0f) << "staff lines from the system's left + 44";
    EXPECT_FLOAT_EQ(first->to.x, 344.0f);
}

TEST(StaffPlayhead, GlowLineAndTriangle) {
    auto part = test::part_of(2, 1);
    StaffLayout l = layout_of(2, part);
    Recorder r;
    const StaffPositions staves = staff_positions(l, l.systems[0]);
    r.paint([&](gui::Context&, gui::Painter& p) {
        paint_playhead(p, r.theme, {1, 0.5f}, l.placements.spacing, l.systems[0], staves.list(), 8.5f);
        // This system has no measure 5, so the second call must add nothing; the counts below are
        // those of a single playhead.
        paint_playhead(p, r.theme, {5, 0.5f}, l.placements.spacing, l.systems[0], staves.list(), 8.5f);
    });
    const auto lines = r.all<gui::LineShape>();
    ASSERT_EQ(lines.size(), 2u);
    // Half way through measure 1: 194 + 0.5 * 150 = 269. The line starts 6 px above the staff, at
    // 14, and ends 6 px and half a space below it, at 64.25. The wide glow is painted first so
    // that the accent line lies on top of it.
    EXPECT_FLOAT_EQ(lines[0]->from.x, 269.0f);
    EXPECT_FLOAT_EQ(lines[0]->from.y, 14.0f);
    EXPECT_FLOAT_EQ(lines[0]->to.y, 54.0f + 6.0f + 4.25f);
    EXPECT_FLOAT_EQ(lines[0]->stroke.width, 4.0f);
    EXPECT_EQ(lines[1]->stroke.colour, r.theme.accent_strong);
    EXPECT_EQ(r.all<gui::PathShape>().size(), 1u);
}

TEST(StaffTempoMarks, RowsAboveAndBelow) {
    auto part = test::part_of(1, 1);
    StaffLayout l = layout_of(1, part);
    // Refers to the layout's own part, so the directions set below change l and not the local
    // part.
    score::ScoreMeasure& m = l.part->measures[0];
    score::TempoDirection quarter;
    quarter.beat_unit = "quarter";
    quarter.per_minute = "120";
    quarter.parentheses = true;
    score::TempoDirection word = quarter;
    word.beat_unit = "dotted";  // not a note-type word: written out in the text font
    word.parentheses = false;
    score::TempoDirection below = quarter;
    below.placed_below = true;
    score::TempoDirection hidden = quarter;
    hidden.print_object = false;
    score::TempoDirection no_unit = quarter;
    no_unit.beat_unit.reset();
    // All five share one place in the measure, so the painter has to stack them. Three are
    // printed, two above and one below; the one with print_object off and the one without a beat
    // unit yield no text and take up no row.
    m.directions = {quarter, word, below, hidden, no_unit};
    Recorder r;
    r.paint([&](gui::Context& ctx, gui::Painter& p) {
        paint_tempo_marks(ctx, p, m, l.systems[0].measures[0], l.measures[0], l.placements.spacing, l.ticks_per_quarter,
                          8.5f, r.theme.text, 0.0f);
    });
    const auto texts = r.all<gui::TextShape>();
    // "(", the note and "= 120)"; the word and "= 120"; the below mark's three.
    ASSERT_EQ(texts.size(), 8u);
    // The height of one row, 3.1 * 8.5 + 3 = 29.35 px.
    const float q = 3.1f * 8.5f + 3.0f;
    EXPECT_NEAR(texts[0]->origin.x, 46.0f, 0.01f) << "held 2 px inside the measure";
    // Indices 2 and 4 are the closing texts of the first and second mark, which makes their
    // heights comparable.
    EXPECT_NEAR(texts[4]->origin.y - texts[2]->origin.y, q, 0.01f) << "the second row is q lower";
    // The first row lies at half of q plus 11, 25.675, and the row below at 80 - 14.675 = 65.325,
    // so the two are 39.65 px apart.
    EXPECT_NEAR(texts[5]->origin.y - texts[0]->origin.y, (80.0f - 0.5f * q) - (0.5f * q + 11.0f), 0.01f)
        << "the below mark half a row above the measure bottom";
    EXPECT_TRUE(r.all<gui::CircleShape>().empty()) << "no dots";
}

TEST(StaffClef, OctaveDigitsAboveOrBelowAndNoClef) {
    Recorder r;
    const auto texts = [&](Clef clef, float scale) {
        r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_clef(ctx, p, {20.0f, 8.5f, 50.0f, clef}, scale, r.theme.text); });
        return r.all<gui::TextShape>();
    };
    EXPECT_EQ(texts({0, 2, 1}, 1.0f).size(), 1u) << "the G clef carries its 8 in the glyph";
    EXPECT_TRUE(texts({5, 2, 0}, 1.0f).empty()) << "no clef, nothing";
    // The digits are a second text, painted after the clef. The comparison uses the glyphs' real
    // bounds, so it holds only if the two do not touch: the lower edge of the digits must be above
    // the upper edge of the clef.
    const auto up = texts({2, 3, 2}, 1.0f);  // C clef two octaves up: "15" above
    ASSERT_EQ(up.size(), 2u);
    EXPECT_LT(up[1]->origin.y + up[1]->glyphs->bounds.max.y, up[0]->origin.y + up[0]->glyphs->bounds.min.y);
    // The reduced scale checks that the digits also clear a smaller clef when they are below it.
    const auto down = texts({2, 3, -2}, 0.78f);
    ASSERT_EQ(down.size(), 2u);
    EXPECT_GT(down[1]->origin.y + down[1]->glyphs->bounds.min.y, down[0]->origin.y + down[0]->glyphs->bounds.max.y);
}

TEST(StaffLines, FromLeftPlus44ToTheLastMeasureOrTheSystem) {
    auto part = test::part_of(1, 1);
    StaffLayout l = layout_of(1, part);
    StaffSystem empty = l.systems[0];
    // With no measures to give a right end, the lines must run to the system's right_x; the left
    // end is still left_x + 44, here 54.
    empty.measures.clear();
    empty.left_x = 10.0f;
    empty.right_x = 300.0f;
    Recorder r;
    const StaffPositions staves = staff_positions(l, empty);
    r.paint([&](gui::Context&, gui::Painter& p) { paint_staff_lines(p, r.theme, empty, staves.list()); });
    const auto lines = r.all<gui::LineShape>();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_FLOAT_EQ(lines[0]->from.x, 54.0f);
    EXPECT_FLOAT_EQ(lines[0]->to.x, 300.0f);
    EXPECT_FLOAT_EQ(lines[4]->from.y, 20.0f + 4.0f * 8.5f);
    EXPECT_EQ(lines[0]->stroke.colour, theme::faint_ink(r.theme));
    const gui::Color32 ink = gui::Color32::from_rgb(0x20, 0x40, 0xFF);
    // Fading scales alpha and colour together and rounds to the nearest byte: 32 * 0.4 = 12.8
    // becomes 13, 64 * 0.4 = 25.6 becomes 26, and 255 * 0.4 is 102.
    EXPECT_EQ(theme::fade(ink, 0.4f), (gui::Color32::from_premultiplied(13, 26, 102, 102))) << "byte by byte";
}

TEST(StaffBrace, TwoCubicHalves) {
    Recorder r;
    r.paint([&](gui::Context&, gui::Painter& p) { paint_brace(p, r.theme, {0, 30.0f, 20.0f, 100.0f}, 8.5f); });
    const auto curves = r.all<gui::CubicBezierShape>();
    ASSERT_EQ(curves.size(), 2u);
    // The brace begins 7 px right of its x, and the first control point swings 0.55 * 7 px left of
    // that. The halves meet at the middle height, (20 + 100) / 2 = 60.
    EXPECT_FLOAT_EQ(curves[0]->points[0].x, 37.0f);
    EXPECT_FLOAT_EQ(curves[0]->points[1].x, 37.0f - 0.55f * 7.0f);
    EXPECT_FLOAT_EQ(curves[0]->points[3].y, 60.0f);
    EXPECT_FLOAT_EQ(curves[1]->points[3].y, 100.0f);
    EXPECT_FLOAT_EQ(curves[1]->stroke.width, 1.4f);
}

}  // namespace
}  // namespace velmora::staff

namespace velmora::staff {
namespace {

// The glyph colours of the text shapes in order, the measure labels left out.
std::vector<gui::Color32> text_colours(const gui::ShapeList& list, gui::Color32 label) {
    std::vector<gui::Color32> out;
    for (const auto& s : list.shapes()) {
        // The colour is read from the first glyph quad, so texts without quads are skipped. A head
        // in the label's colour would be dropped as well; the colours compared must differ from
        // it.
        if (const auto* t = std::get_if<gui::TextShape>(&s.shape);
            t && t->glyphs && !t->glyphs->quads.empty() && t->glyphs->quads.front().colour != label) {
            out.push_back(t->glyphs->quads.front().colour);
        }
    }
    return out;
}

TEST(StaffPaintNotes, CursorMeasureInFullInkMenuTargetRinged) {
    auto part = test::part_of(2, 1);
    StaffLayout l = layout_of(2, part);
    auto a = note_at(80.0f, 40.0f, 0, 0);
    a.note_id = 1;
    auto b = note_at(220.0f, 40.0f, 0, 1);
    b.note_id = 2;
    auto c = note_at(260.0f, 40.0f, 0, 1);
    c.note_id = 3;
    l.placements.notes = {a, b, c};
    Recorder r;
    const vantle::Theme& t = r.theme;
    // The third field is the id of the menu target, here note c. It lies outside the cursor's
    // measure, so its accent has to win over the dimming.
    StaffPaintInput in{&t, nullptr, std::uint64_t{3}};
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, in, l, StaffCursor{0, 0.5f}); });
    const gui::Color32 dim = theme::fade(t.text, 0.88f);
    EXPECT_EQ(text_colours(r.list, t.muted_text), (std::vector<gui::Color32>{t.text, dim, t.accent_strong}))
        << "cursor measure in ink, the other dimmed, the menu target in the strong accent";
    // The ring comes right before the ringed head and after the other heads.
    const auto& shapes = r.list.shapes();
    // Starting at the list's size marks the ring as not found, which the assertion after the loop
    // catches. No barline dots are placed here, so the ring is the only circle.
    std::size_t ring = shapes.size(), last_text = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (const auto* circle = std::get_if<gui::CircleShape>(&shapes[i].shape)) {
            EXPECT_FLOAT_EQ(circle->radius, 0.95f * 8.5f);
            EXPECT_EQ(circle->fill, theme::fade(t.accent, 0.22f));
            EXPECT_EQ(circle->stroke, (gui::Stroke{1.4f, t.accent_strong}));
            ring = i;
        }
        if (std::holds_alternative<gui::TextShape>(shapes[i].shape)) last_text = i;
    }
    ASSERT_LT(ring, shapes.size());
    EXPECT_LT(ring, last_text);
    // Without a cursor nothing is washed and every head is dimmed.
    StaffPaintInput plain{&t, nullptr, std::nullopt};
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, plain, l, std::nullopt); });
    EXPECT_EQ(text_colours(r.list, t.muted_text), (std::vector<gui::Color32>{dim, dim, dim}));
    // A line in front means the staff lines come first and no wash was painted.
    EXPECT_TRUE(std::holds_alternative<gui::LineShape>(r.list.shapes().front().shape));
}

// A chord of many voices on one pitch: notes and rests that would paint the same pixels
// alike are painted once, by the last of them; a distinct one and the menu target still are.
// A measure of few items paints every one.
TEST(StaffPaintNotes, TwinsInACrowdedMeasureArePaintedOnce) {
    auto part = test::part_of(1, 1);
    StaffLayout l = layout_of(1, part);
    // Counts every text shape, so rests and the measure's number are included; the number is
    // measured on an empty layout first and subtracted.
    const auto heads = [](const gui::ShapeList& list) {
        std::size_t n = 0;
        for (const auto& s : list.shapes()) n += std::holds_alternative<gui::TextShape>(s.shape);
        return n;
    };
    // Fills the measure with notes that differ only in id and voice, plus one identical rest for
    // each. Neither id nor voice changes a pixel, so the notes still count as twins.
    const auto crowd = [&](std::size_t voices) {
        l.placements.notes.clear();
        l.placements.rests.clear();
        for (std::size_t v = 0; v < voices; ++v) {
            PlacedNote n = note_at(80.0f, 40.0f, 0, 0);
            n.note_id = v + 1;
            n.voice = static_cast<std::uint16_t>(v + 1);
            l.placements.notes.push_back(n);
            l.placements.rests.push_back({0, 120.0f, 36.0f, 0, 2});
        }
        mark_covered_twins(l.placements);
    };
    Recorder r;
    const vantle::Theme& t = r.theme;
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, {&t, nullptr}, l, std::nullopt); });
    const std::size_t labels = heads(r.list);  // the measure's number
    crowd(200);
    l.placements.notes.push_back(note_at(80.0f, 20.0f, 4, 0));
    // The flags run parallel to the note list, so they have to be made again after a note is
    // added.
    mark_covered_twins(l.placements);
    // Of the 200 twins the last stays uncovered, and so does the added note, which has another
    // height and step.
    EXPECT_EQ(std::count(l.placements.covered_notes.begin(), l.placements.covered_notes.end(), true), 199);
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, {&t, nullptr}, l, std::nullopt); });
    EXPECT_EQ(heads(r.list), labels + 3) << "one head of the 200 twins, the other note's head, one rest";
    // Note 7 is one of the covered twins; as the menu target it is painted in addition to the last
    // one.
    StaffPaintInput ringed{&t, nullptr, std::uint64_t{7}};
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, ringed, l, std::nullopt); });
    EXPECT_EQ(heads(r.list), labels + 4) << "the menu target among the twins too";
    // Now there are 201 flags for 200 notes. The mismatch makes the painter ignore them and paint
    // all 200 heads, while the rests, whose list is unchanged, still come down to one: 201 texts.
    l.placements.notes.pop_back();
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, {&t, nullptr}, l, std::nullopt); });
    EXPECT_EQ(heads(r.list), labels + 201) << "flags made for another note list cover none of its notes";
    // Twenty notes and twenty rests stay under the limit for marking, so no flags are made and all
    // 40 are painted.
    crowd(20);
    EXPECT_TRUE(l.placements.covered_notes.empty());
    r.paint([&](gui::Context& ctx, gui::Painter& p) { paint_notes(ctx, p, {&t, nullptr}, l, std::nullopt); });
    EXPECT_EQ(heads(r.list), labels + 40);
}

}  // namespace
}  // namespace velmora::staff
