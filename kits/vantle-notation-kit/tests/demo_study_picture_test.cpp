/*
 * Engraves staves at zoom 1, paints them offscreen into PNGs and tests that ink lies where the
 * layout says it should. `picture` takes a score part through `engrave_view`, `paint_notes` and
 * the canvas, and returns the layout with the pixels. `expect_picture_shows` then turns placements
 * from that layout into pixel positions and probes them through `inked` and `ink_within`. The
 * tests feed this path with the demo study, a hand-built sampler, a MIDI round trip and a triplet
 * piece. Layout positions are in points and the picture is in pixels, so every probe scales by
 * `ppp`.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "demo_study_fixture.hpp"
#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/note_menu.hpp"
#include "velmora/staff/staff_paint.hpp"
#include "velmora/testing/setup_skip.hpp"

// Engraved staves painted by the staff painters into PNGs beside the test executable, for a
// person to look at.
namespace velmora::staff {
namespace {

using gui::Color32;

// Pixels per point, shared by the canvas size, the harness, the renderer and the ink probes. They
// must agree: a head at 100.25 points is looked up at pixel 201 (200.5 rounded).
constexpr float ppp = 2.0f;

// Engraves `part` at zoom 1 in a width × height area, paints it at 2 pixels per point into
// `file` beside the test executable and returns the layout and the picture.
std::pair<std::shared_ptr<const StaffLayout>, gui::RgbaImage> picture(const StaffInput& input, const score::ScorePart& part,
                                                                       int width, int height, const char* file,
                                                                       const vantle::Theme& theme = vantle::Theme::light_palette(),
                                                                       std::optional<StaffCursor> cursor = std::nullopt) {
    // The canvas is sized in pixels, so a 1000 × 560 area becomes 2000 × 1120. It is declared
    // before the harness and therefore destroyed after it.
    auto canvas = gui::OffscreenCanvas::create(width * static_cast<int>(ppp), height * static_cast<int>(ppp));
    // The empty pair carries a null layout, which the callers take as the sign that there is no
    // picture to check.
    if (!canvas) return {};
    gui::testing::Harness h;
    h.pixels_per_point(ppp);
    gui::install_default_fonts(h.ctx(), velmora::fonts::default_gui_fonts());
    gui::Fonts& fonts = gui::fonts(h.ctx());
    fonts.attach_gl();
    kit::fonts::install_music_font(h.ctx());
    // The painter records into this list, not the frame's own output, so the picture holds the
    // staff alone. The clip rectangle is in points.
    gui::ShapeList list;
    gui::Painter painter(list, {{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
    std::shared_ptr<const StaffLayout> layout;
    h.frame([&](gui::Context& ctx) {
        // The zoom is set explicitly, which turns the automatic fit off: the staff space does not
        // depend on the height given for the picture.
        layout = engrave_view(ctx, gui::WidgetId::from_key("staff-view"), input, &part, static_cast<float>(width),
                              static_cast<float>(height), true, 1.0f)
                     .layout;
        // Painting stays inside the frame callback because it needs the live context, and it uses
        // the very layout that is returned for the checks.
        paint_notes(ctx, painter, {&theme, &input}, *layout, cursor);
    });
    // The order matters: the atlas is uploaded after painting and before the list is rendered, so
    // the glyphs the painting used are in the texture the renderer reads.
    EXPECT_TRUE(fonts.upload_atlas());
    const gui::ShapeList* lists[] = {&list};
    gui::RgbaImage img = (*canvas)->render(lists, ppp, theme.panel_surface);
    // The link is resolved to the running executable, so the PNG lands beside it whatever the
    // working directory is. This needs a Linux `/proc`.
    const auto out = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
    EXPECT_TRUE(gui::write_png(img, out));
    // The fonts let go of GL while the canvas is still alive; the canvas goes only when this
    // function returns.
    fonts.detach_gl();
    return {layout, std::move(img)};
}

// Ink is a pixel far from the theme's surface colour on some channel.
bool inked(const gui::RgbaImage& img, const vantle::Theme& theme, int x, int y) {
    // A probe outside the picture counts as blank, so a mark placed off the canvas fails its ink
    // check instead of reading past the pixels.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return false;
    const auto px = img.at(x, y);
    const Color32 bg = theme.panel_surface;
    // The largest channel difference decides, so a coloured mark counts even if it matches the
    // background on two channels. On a background channel of 250, a value of 160 differs by 90 and
    // is ink; 180 differs by 70 and is not, which leaves out faint antialiased edges.
    const int d = std::max({std::abs(px[0] - bg.r), std::abs(px[1] - bg.g), std::abs(px[2] - bg.b)});
    return d > 80;
}

// Some ink in the box of points [x0, x1] × [y0, y1].
bool ink_within(const gui::RgbaImage& img, const vantle::Theme& theme, float x0, float y0, float x1, float y1) {
    // The box is widened outwards to whole pixels and both ends are included: 10.3 to 11.3 points
    // covers pixels 20 to 23. A box of zero height still covers at least one row.
    for (int y = static_cast<int>(std::floor(y0 * ppp)); y <= static_cast<int>(std::ceil(y1 * ppp)); ++y) {
        for (int x = static_cast<int>(std::floor(x0 * ppp)); x <= static_cast<int>(std::ceil(x1 * ppp)); ++x) {
            if (inked(img, theme, x, y)) return true;
        }
    }
    return false;
}

// What the layout places is what the picture shows: ink at every filled head's centre and half
// way along every stem, at every tuplet's number and every rest; nothing below the last system.
void expect_picture_shows(const StaffLayout& layout, const gui::RgbaImage& img, const vantle::Theme& theme) {
    // Without notes the loops below would have little to check, so an empty layout fails here. The
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_FALSE(layout.placements.notes.empty());
    float lowest = 0.0f;
    for (const PlacedNote& n : layout.placements.notes) {
        // Y grows downwards, so the maximum over heads, stem ends and, further down, rests is the
        // lowest point of the music.
        lowest = std::max({lowest, n.head_y, n.stem_end_y});
        // A hollow head may show the background at its centre, so only filled heads are probed
        // there.
        if (!n.head_style.hollow) {
            EXPECT_TRUE(inked(img, theme, static_cast<int>(std::lround(n.head_x * ppp)),
                              static_cast<int>(std::lround(n.head_y * ppp))))
                << "head of note " << n.note_id << " at " << n.head_x << "," << n.head_y;
        }
        if (n.head_style.stem) {
            // Half way along, the stem is clear of the head at one end and of a beam or flag at
            // the other. Half a point to each side is one pixel, which absorbs the rounding of a
            // thin line.
            const float mid = 0.5f * (n.head_y + n.stem_end_y);
            EXPECT_TRUE(ink_within(img, theme, n.stem_x - 0.5f, mid, n.stem_x + 0.5f, mid))
                << "stem of note " << n.note_id << " at x " << n.stem_x;
        }
    }
    for (const TupletPlacement& t : layout.placements.tuplets) {
        if (t.number.empty()) continue;
        // The number straddles the bracket line on the far side from the notes: look clear of the line.
        const float mid = 0.5f * (t.left_x + t.right_x);
        // With the bracket at y 100, the strip looked at is 102 to 104 for a tuplet below the
        // notes and 96 to 98 for one above.
        const float near = t.below ? t.y + 2.0f : t.y - 4.0f;
        EXPECT_TRUE(ink_within(img, theme, mid - 3.0f, near, mid + 3.0f, near + 2.0f))
            << "number " << t.number << " of the tuplet at " << t.left_x << "-" << t.right_x;
    }
    for (const PlacedRest& r : layout.placements.rests) {
        lowest = std::max(lowest, r.y);
        // Rests differ in shape and size by value, so ink anywhere in a box of 12 × 16 points
        // around the position is enough.
        EXPECT_TRUE(ink_within(img, theme, r.x - 6.0f, r.y - 8.0f, r.x + 6.0f, r.y + 8.0f))
            << "rest of value " << int(r.value) << " at " << r.x << "," << r.y;
    }
    // The 40 points leave room for marks that hang below the last head, stem or rest. If that
    // reaches past the bottom of the picture, the box is empty and the check holds.
    const float below = lowest + 40.0f;
    EXPECT_FALSE(ink_within(img, theme, 0.0f, below, static_cast<float>(img.width) / ppp - 1.0f,
                            static_cast<float>(img.height) / ppp - 1.0f))
        << "ink below y " << below;
}

TEST(StaffPicture, DemoStudyAtZoomOne) {
    const test::DemoStudy demo;
    const StaffInput input = demo.input();
    const auto& written = demo.written;
    ASSERT_FALSE(written.score.parts.empty());
    const auto [layout, img] = picture(input, written.score.parts[0], 1000, 560, "demo_study_staff.png");
    // A null layout must be dealt with here, since the next line dereferences it.
    if (!layout) VELMORA_SKIP_UNLESS_CI("no offscreen GL here");
    expect_picture_shows(*layout, img, vantle::Theme::light_palette());
}

// Beams, ties, slurs, accidentals, dots, rests, a tuplet, seconds and two voices.
TEST(StaffPicture, NotationSampler) {
    using L = score::StaffLetter;
    // Times in the sampler are in ticks: a quarter is 480, an eighth 240 and a full measure 1920.
    auto part = test::part_of(4, 2);
    part.measures[0].attributes.key_fifths = 2;
    auto& a = part.measures[0];
    // Gives four eighths F4, A4, F5, A5 at 0, 240, 480 and 720, which supply the beams expected
    // below.
    for (std::uint32_t i = 0; i < 4; ++i) test::add_note(a, i * 240, 240, i % 2 ? L::A : L::F, 0, static_cast<std::int8_t>(4 + i / 2));
    // The tie needs both halves: this F5 fills the measure to tick 1920 with `tie_start`, and the
    // F5 that opens the next measure carries `tie_stop`.
    auto& tied = test::add_note(a, 960, 960, L::F, 0, 5);
    tied.tie_start = true;
    test::add_note(a, 0, 1920, L::C, 0, 3, 5, 2);
    test::add_note(a, 0, 1920, L::D, 0, 3, 5, 2);
    auto& b = part.measures[1];
    auto& slur_from = test::add_note(b, 0, 960, L::F, 0, 5);
    slur_from.tie_stop = true;
    slur_from.slurs = {{1, 1}};
    test::add_note(b, 960, 160, L::G, 0, 4);
    test::add_note(b, 1120, 160, L::A, 0, 4);
    auto& slur_to = test::add_note(b, 1280, 160, L::B, 0, 4);
    slur_to.slurs = {{0, 1}};
    using score::TupletMark, score::TupletType;
    // Three notes of 160 ticks fill 480, the time of two plain eighths of 240, hence 3 against 2.
    // The Start and Stop marks together make the single tuplet counted at the end.
    b.notation[2] = {160, "eighth", 0, 3, 2, {TupletMark{3, 2, TupletType::Start, true}}, false};
    b.notation[4] = {160, "eighth", 0, 3, 2, {TupletMark{{}, {}, TupletType::Stop}}, false};
    test::add_rest(b, 1440, 480);
    test::add_rest(b, 0, 1920, 2);
    auto& c = part.measures[2];
    // 720 ticks is three eighths, a dotted quarter. The sharp F is followed by a natural F in the
    // same measure, which has to cancel it.
    test::add_note(c, 0, 720, L::F, 1, 4);
    test::add_note(c, 720, 240, L::F, 0, 4);
    test::add_note(c, 960, 120, L::E, -1, 5);
    test::add_note(c, 1080, 120, L::D, 0, 5);
    test::add_note(c, 1200, 240, L::C, 0, 5);
    // C5 and D5 start together one step apart, so their heads cannot share one column.
    test::add_note(c, 1440, 480, L::C, 0, 5);
    test::add_note(c, 1440, 480, L::D, 0, 5);
    test::add_note(c, 0, 960, L::G, 0, 2, 1, 2);
    test::add_note(c, 960, 960, L::G, 1, 2, 1, 2);
    auto& d = part.measures[3];
    test::add_note(d, 0, 960, L::A, 0, 5, 1);
    test::add_note(d, 960, 960, L::G, 0, 5, 1);
    test::add_note(d, 0, 1920, L::C, 0, 4, 2);
    test::add_rest(d, 0, 1920, 2);
    const auto measures = test::timeline_of(part);
    StaffInput input = test::input_of(measures);
    const auto [layout, img] = picture(input, part, 900, 240, "notation_sampler_staff.png");
    if (!layout) VELMORA_SKIP_UNLESS_CI("no offscreen GL here");
    expect_picture_shows(*layout, img, vantle::Theme::light_palette());
    // The pixel checks cover only what the layout lists, so these counts catch a tie, slur or
    // tuplet that was never placed.
    EXPECT_FALSE(layout->placements.beams.empty());
    EXPECT_EQ(layout->placements.ties.size(), 1u);
    EXPECT_EQ(layout->placements.slurs.size(), 1u);
    EXPECT_EQ(layout->placements.tuplets.size(), 1u);
}

// The demo study with the playhead, a tempo mark and the chord captions, in the light and the
// dark theme: filled heads carry the text colour at their centres.
TEST(StaffPicture, DemoStudyLightAndDark) {
    const test::DemoStudy demo;
    const StaffInput input = demo.input();
    ASSERT_FALSE(demo.written.score.parts.empty());
    // A copy, so the tempo mark added below reaches the engraved part and leaves the score that
    // `input` points to as it was.
    score::ScorePart part = demo.written.score.parts[0];
    // Guards the access to `measures[4]` below, which needs at least five measures.
    ASSERT_GT(part.measures.size(), 4u);
    score::TempoDirection tempo;
    tempo.beat_unit = "quarter";
    tempo.per_minute = "96";
    tempo.parentheses = true;
    part.measures[4].directions.push_back(tempo);
    for (const bool dark : {false, true}) {
        const vantle::Theme theme = dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette();
        const auto [layout, img] = picture(input, part, 1000, 560, dark ? "demo_study_dark.png" : "demo_study_light.png",
                                           theme, StaffCursor{2, 0.4f});
        if (!layout) VELMORA_SKIP_UNLESS_CI("no offscreen GL here");
        expect_picture_shows(*layout, img, theme);
    }
}

// The demo after a MIDI round trip, where a rest of one voice meets a note of another, and a
// 3/4 piece with triplets, in both themes.
TEST(StaffPicture, TwoVoicesAndTripletsLightAndDark) {
    const test::WrittenPiece round_trip(test::demo_after_midi_round_trip());
    project::Project waltz = project::Project::create("Triplets");
    const project::Tempo tempos[] = {{0, 600'000}};
    const project::Meter meters[] = {{0, 3, 4}};
    waltz.clock = project::ClockData::create(960, tempos, meters).value();
    // A 3/4 measure is 3 × 960 = 2880 ticks, and the piece has four of them.
    waltz.end_tick = 4 * 2880;
    // Eighteen notes of 320 ticks fill 5760 ticks, the first two measures. The pitches run 72, 74,
    // 76, 76, 74, 72 and repeat every six notes.
    for (std::uint64_t k = 0; k < 18; ++k) {
        waltz.add_note_at(k * 320, (k + 1) * 320, static_cast<std::uint8_t>(72 + (k % 6 < 3 ? k % 3 : 5 - k % 6) * 2),
                          project::Hand::Right, 90);
    }
    // Twelve quarters of 960 ticks reach 11520, the end of the fourth measure, so the bass goes on
    // after the triplets stop.
    for (std::uint64_t beat = 0; beat < 12; ++beat) waltz.add_note_at(beat * 960, (beat + 1) * 960, 48, project::Hand::Left, 70);
    const test::WrittenPiece triplets(std::move(waltz));
    for (const bool dark : {false, true}) {
        const vantle::Theme theme = dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette();
        for (const auto* piece : {&round_trip, &triplets}) {
            const StaffInput input = piece->input();
            const std::string name = std::string(piece == &round_trip ? "demo_round_trip" : "triplets") +
                                     (dark ? "_dark.png" : "_light.png");
            const auto [layout, img] = picture(input, piece->written.score.parts.at(0), 1000, 560, name.c_str(), theme);
            if (!layout) VELMORA_SKIP_UNLESS_CI("no offscreen GL here");
            SCOPED_TRACE(name);
            expect_picture_shows(*layout, img, theme);
            if (piece == &triplets) {
                // 18 notes in groups of three make six tuplets, one per beat over two measures.
                EXPECT_EQ(layout->placements.tuplets.size(), 6u);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::staff
