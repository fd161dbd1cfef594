// The velocity ramp, pitch names, the single-note painter's size rules and the grid's lines.

#include "paint_fixture.hpp"

#include <gtest/gtest.h>

#include "velmora/vantle/colour_mix.hpp"

#include <cmath>

namespace roll_test {
namespace {

using gui::Color32;

// Takes 0xRRGGBB; each cast keeps the low eight bits, so 0x0A9C80 becomes 0x0A, 0x9C and 0x80.
constexpr Color32 rgb(std::uint32_t hex) {
    return Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                             static_cast<std::uint8_t>(hex));
}

// The ramp has stops at velocities 34, 64, 94 and 124 and is flat outside them, so 0 and 1 give
// the first colour and 127 the last. Each theme has its own four colours.
TEST(NotePalette, StopsByVelocity) {
    struct Case {
        bool dark;
        std::uint8_t velocity;
        Color32 expected;
    };
    // Velocity 79 is halfway between the stops at 64 and 94: (79 - 64) / 30 = 0.5.
    const Color32 light_mid = velmora::vantle::theme::mix(rgb(0x0A9C80), rgb(0xD08C06), 0.5f);
    const Color32 dark_mid = velmora::vantle::theme::mix(rgb(0x12DAAE), rgb(0xF8C222), 0.5f);
    const Case cases[] = {
        {false, 0, rgb(0x385ECE)},  {false, 1, rgb(0x385ECE)},   {false, 34, rgb(0x385ECE)},
        {false, 79, light_mid},     {false, 124, rgb(0xD62048)}, {false, 127, rgb(0xD62048)},
        {true, 1, rgb(0x5684F8)},   {true, 34, rgb(0x5684F8)},   {true, 79, dark_mid},
        {true, 124, rgb(0xF63A60)}, {true, 127, rgb(0xF63A60)},
    };
    for (const Case& c : cases) {
        // The cast to int makes a failure print the velocity as a number; a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(note_palette(c.velocity, c.dark), c.expected) << int(c.velocity) << " dark " << c.dark;
    }
    // 64 lies a third of the way from the first stop to the second.
    EXPECT_EQ(note_palette(64, false), velmora::vantle::theme::mix(rgb(0x385ECE), rgb(0x0A9C80), 1.0f));
}

// The octave is pitch / 12 - 1 and changes at C, so 11 is still B-1 and 60 is C4. Sharps use the
// sign U+266F, not '#'.
TEST(PitchName, OctavesAndSharps) {
    EXPECT_EQ(pitch_name(0).view(), "C-1");
    EXPECT_EQ(pitch_name(60).view(), "C4");
    EXPECT_EQ(pitch_name(61).view(), "C\u266F4");
    EXPECT_EQ(pitch_name(127).view(), "G9");
    EXPECT_EQ(pitch_name(11).view(), "B-1");
}

TEST(ColourOps, BlendRoundsStoredBytes) {
    // The halves round up: (0 + 255) / 2 = 127.5 gives 128 and (100 + 255) / 2 = 177.5 gives 178.
    // The bytes are mixed as stored, with no conversion to linear light.
    EXPECT_EQ(blend(Color32::from_premultiplied(0, 100, 255, 255), Color32::white(), 0.5f),
              Color32::from_premultiplied(128, 178, 255, 255));
    EXPECT_EQ(blend(Color32::black(), Color32::white(), 0.0f), Color32::black());
}

// A note of `width` px at pitch 60 in 16 px rows, with one bend point of 1 semitone.
struct SizedNote {
    PaintBench bench;
    RollGeometry g = geometry(0.0, 10.0, 1000.0f, 16.0f);  // 100 px per second
    std::vector<RollSegment> bend{bend_segment(0.0, 0.0f), bend_segment(20.0, 1.0f)};

    void paint(float width, bool dark = true) {
        const Theme theme = dark ? Theme::dark_palette() : Theme::light_palette();
        NotePaint n;
        n.note.segments = bend;
        n.start = 1.0;
        // At 100 px per second a width of 40 px is 0.4 s, so the note ends at 1.4 s.
        n.end = 1.0 + width / 100.0;
        n.pitch = 60;
        n.velocity = 100;
        n.grips_shown = true;
        n.velocity_colours = true;
        paint_note(bench.canvas(), theme, g, n);
    }
    // Recognises the strip by its 1 px width and the dark palette's background colour, so it
    // belongs with notes painted with the default dark theme.
    std::size_t strips() const {
        std::size_t n = 0;
        for (const auto* r : bench.all<gui::RectShape>()) {
            n += r->rect.width() == 1.0f && r->fill == Theme::dark_palette().window_background;
        }
        return n;
    }
};

// Each row is the first width in the table at which one more detail shows. The strip's limit is
// pinned between 4 and 5 px; for the others a row proves only that the limit lies above the
// previous width and not above its own.
TEST(PaintNote, SizeThresholds) {
    struct Case {
        float width;
        bool strip;
        bool bend;
        bool grips;
        bool label;
    };
    const Case cases[] = {
        {4.0f, false, false, false, false},
        {5.0f, true, false, false, false},
        {12.0f, true, true, false, false},
        {14.0f, true, true, true, false},
        {40.0f, true, true, true, true},
    };
    for (const Case& c : cases) {
        SizedNote s;
        s.paint(c.width);
        EXPECT_EQ(s.strips() == 1, c.strip) << c.width;
        EXPECT_EQ(s.bench.all<gui::PathShape>().size() == 1, c.bend) << c.width;
        // The grips are the only lines a note of these sizes draws, two in all, so the line count
        // stands for them.
        EXPECT_EQ(s.bench.all<gui::LineShape>().size(), c.grips ? 2u : 0u) << c.width;
        EXPECT_EQ(s.bench.all<gui::TextShape>().size() == 1, c.label) << c.width;
    }
}

// Both notes are 40 px wide, enough for a label in the size table, so the 12 px row height alone
// must suppress it in the first.
TEST(PaintNote, LabelNeedsTallRowsAndSitsSixPixelsIn) {
    SizedNote s;
    s.g = geometry(0.0, 10.0, 1000.0f, 12.0f);
    s.paint(40.0f);
    EXPECT_TRUE(s.bench.all<gui::TextShape>().empty());

    SizedNote t;
    t.paint(40.0f);
    const auto text = t.bench.all<gui::TextShape>();
    ASSERT_EQ(text.size(), 1u);
    EXPECT_FLOAT_EQ(text[0]->origin.x, x_of(t.g, 1.0) + 6.0f);
    // The bend drew, so a patch of the fill sits behind the label.
    const auto rects = t.bench.all<gui::RectShape>();
    EXPECT_GE(rects.size(), 3u);
}

// Each velocity sits at or beyond a stop of the ramp, so the fill is a known pure colour and the
// expected text colour follows from it alone.
TEST(PaintNote, LabelColourFollowsTheFillsLuminance) {
    struct Case {
        std::uint8_t velocity;
        bool dark;
        Color32 expected;
    };
    const Case cases[] = {
        {1, false, rgb(0xF8FAFF)},    // #385ECE is dark: light text
        {124, true, rgb(0xF8FAFF)},   // #F63A60
        {94, true, rgb(0x0C1018)},    // #F8C222, the yellow stop: dark text
        {64, true, rgb(0x0C1018)},    // #12DAAE
    };
    for (const Case& c : cases) {
        PaintBench bench;
        NotePaint n;
        n.start = 1.0;
        n.end = 2.0;
        n.pitch = 60;
        n.velocity = c.velocity;
        n.velocity_colours = true;
        // The default geometry makes this 1 s note 100 px wide in a 16 px row, large enough for
        // its label.
        paint_note(bench.canvas(), c.dark ? Theme::dark_palette() : Theme::light_palette(), geometry(), n);
        const auto text = bench.all<gui::TextShape>();
        ASSERT_EQ(text.size(), 1u);
        // Guards the index below; the colour is read from the glyph quads, since that is where the
        // label carries it.
        ASSERT_FALSE(text[0]->glyphs->quads.empty());
        EXPECT_EQ(text[0]->glyphs->quads[0].colour, c.expected) << int(c.velocity);
    }
}

TEST(PaintNote, OutlineAndFillByState) {
    PaintBench bench;
    const RollGeometry g = geometry();
    const Theme light = Theme::light_palette();
    NotePaint n;
    n.start = 1.0;
    n.end = 2.0;
    n.pitch = 60;
    n.velocity = 127;
    // Selected with velocity_colours left unset: the expected fill is the panel surface blended 48
    // % towards the accent and then faded, not a colour of the velocity ramp.
    n.selected = true;
    paint_note(bench.canvas(), light, g, n);
    const auto rects = bench.all<gui::RectShape>();
    ASSERT_GE(rects.size(), 2u);
    // Glow first (selected, not dragged), then the body with the dark outline.
    EXPECT_EQ(rects[0]->fill, light.accent.faded(0.28f));
    EXPECT_EQ(rects[1]->stroke.colour, rgb(0x0F172A));
    EXPECT_FLOAT_EQ(rects[1]->stroke.width, 1.5f);
    EXPECT_EQ(rects[1]->fill, blend(light.panel_surface, light.accent, 0.48f).faded(0.84f));
}

// The note would lie at x 600..700, far right of the clip. The whole list must be empty, so a
// stray label, line or glow would fail the test too.
TEST(PaintNote, OutsideTheClipPaintsNothing) {
    PaintBench bench;
    bench.painter.set_clip(gui::Rect{{0.0f, 0.0f}, {50.0f, 50.0f}});
    NotePaint n;
    n.start = 5.0;
    n.end = 6.0;
    n.pitch = 60;
    paint_note(bench.canvas(), Theme::dark_palette(), geometry(), n);
    EXPECT_TRUE(bench.list.empty());
}

// Vertical lines of the grid by colour.
struct GridLines {
    std::vector<float> thin;
    std::vector<float> beats;
    std::vector<float> bars;
};

// Sorts the vertical lines by how they look, since the shapes don't say what they stand for.
// Horizontal row lines are skipped.
GridLines grid_lines(const RollGeometry& g, const PianoRollView& view, const Theme& theme) {
    PaintBench bench;
    paint_grid(bench.canvas(), theme, g, std::nullopt, view, std::nullopt);
    GridLines out;
    const Color32 beat = theme.dark ? rgb(0x2A3242) : rgb(0xBAC4D4);
    for (const auto* l : bench.all<gui::LineShape>()) {
        if (l->from.x != l->to.x) {
            continue;
        }
        // Width is tested before colour, so a bar line can't be taken for a beat or a thin line
        // whatever its colour.
        if (l->stroke.width == 1.1f) {
            out.bars.push_back(l->from.x);
        } else if (l->stroke.colour == beat) {
            out.beats.push_back(l->from.x);
        } else {
            out.thin.push_back(l->from.x);
        }
    }
    return out;
}

// At 120 beats a minute a beat is 0.5 s and a sixteenth 0.125 s. The 2 s view holds 17 positions
// with both edges included: bars at 0 and 2 s, three beats between them and 12 thin lines. Each
// position is drawn once, under its strongest kind.
TEST(PaintGrid, SixteenthsBeatsAndBars) {
    PianoRollView view;
    view.snap = Snap::Sixteenth;
    view.tempo = 120.0;
    // 2 s over 400 px: sixteenths every 25 px, beats every 100 px, a bar every 400 px.
    const RollGeometry g = geometry(0.0, 2.0, 400.0f);
    for (const Theme& theme : {Theme::light_palette(), Theme::dark_palette()}) {
        const GridLines lines = grid_lines(g, view, theme);
        EXPECT_EQ(lines.bars, (std::vector<float>{100.0f, 500.0f}));
        EXPECT_EQ(lines.beats, (std::vector<float>{200.0f, 300.0f, 400.0f}));
        ASSERT_EQ(lines.thin.size(), 12u);
        for (const float x : lines.thin) {
            // Beats fall at multiples of 100 px from the content's left edge, so a remainder of 0
            // would mean a thin line drawn over a beat or a bar.
            EXPECT_NE(std::fmod(x - 100.0f, 100.0f), 0.0f) << x;
        }
        EXPECT_FLOAT_EQ(lines.thin[0], 125.0f);
    }
    // 1 s in 200 px, the example: sixteenths 25 px apart.
    const GridLines one = grid_lines(geometry(0.0, 1.0, 200.0f), view, Theme::dark_palette());
    // Nine positions from 0 to 1 s: a bar at 0, beats at 0.5 and 1 s, and six thin lines.
    EXPECT_EQ(one.thin.size(), 6u);
    EXPECT_EQ(one.beats.size(), 2u);
    EXPECT_EQ(one.bars.size(), 1u);
}

// At 2.5 px the sixteenths are too dense to draw, so the grid takes its times from grid_lattice
// and marks no beats or bars.
TEST(PaintGrid, DenseStepFallsBackToTheLattice) {
    PianoRollView view;
    view.snap = Snap::Sixteenth;
    const RollGeometry g = geometry(0.0, 10.0, 200.0f);  // a sixteenth is 2.5 px
    const GridLines lines = grid_lines(g, view, Theme::dark_palette());
    EXPECT_TRUE(lines.beats.empty());
    EXPECT_TRUE(lines.bars.empty());
    std::vector<float> expected;
    TickLattice lattice = grid_lattice(g, view);
    // next() steps the lattice forward and returns nothing at its end, so this collects its times
    // in order; the comparison below then checks count, order and position.
    while (const auto t = lattice.next()) {
        expected.push_back(x_of(g, *t));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(lines.thin, expected);
}

TEST(PaintGrid, RowsInTheClipOnlyAndTheCue) {
    PaintBench bench;
    RollGeometry g = geometry();
    // Rows are 16 px high, so 8 px beyond the two row middles makes the clip exactly rows 61 and
    // 60. Pitch 61 is the upper one, as y falls with rising pitch.
    bench.painter.set_clip(gui::Rect{{0.0f, y_of(g, 61) - 8.0f}, {2000.0f, y_of(g, 60) + 8.0f}});
    const Theme dark = Theme::dark_palette();
    PianoRollView view;
    paint_grid(bench.canvas(), dark, g, std::uint8_t{60}, view, 5.0);
    std::size_t black = 0;
    std::size_t hover = 0;
    for (const auto* r : bench.all<gui::RectShape>()) {
        black += r->fill == rgb(0x06080C);
        hover += r->fill == dark.accent.faded(0.11f);
    }
    EXPECT_EQ(black, 1u);  // C♯4
    // The hovered row is pitch 60, the lower of the two in the clip.
    EXPECT_EQ(hover, 1u);
    std::size_t rows = 0;
    bool cue = false;
    for (const auto* l : bench.all<gui::LineShape>()) {
        rows += l->from.y == l->to.y;
        cue = cue || (l->stroke.width == 1.2f && l->from.x == x_of(g, 5.0));
    }
    // An upper bound, as lines on the clip's edges may or may not be drawn; painting all 128 rows
    // would go far past it.
    EXPECT_LE(rows, 4u);
    EXPECT_TRUE(cue);
}

// At 1.5 s both notes sound. Pitch 61 is a black key and takes the plain accent; 62 is a white key
// and takes the accent blended 35 % towards white, so the two counts can't mix.
TEST(PaintKeyColumn, SoundingKeysAndCLabels) {
    PaintBench bench;
    const RollGeometry g = geometry();
    const auto views = views_of({{1, 1.0, 2.0, 61}, {2, 1.0, 2.0, 62}});
    const Theme dark = Theme::dark_palette();
    paint_key_column(bench.canvas(), dark, g, std::nullopt, RollNotes::list(views), 1.5);
    std::size_t lit_black = 0;
    std::size_t lit_white = 0;
    for (const auto* r : bench.all<gui::RectShape>()) {
        lit_black += r->fill == dark.accent;
        lit_white += r->fill == blend(dark.accent, Color32::white(), 0.35f);
    }
    EXPECT_EQ(lit_black, 1u);
    EXPECT_EQ(lit_white, 1u);
    // One label per C: C-1 … C9.
    EXPECT_EQ(bench.all<gui::TextShape>().size(), 11u);
}

}  // namespace
}  // namespace roll_test
