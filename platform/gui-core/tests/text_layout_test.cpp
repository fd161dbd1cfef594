/*
 * Checks how text is broken into rows, measured, truncated, cached and painted, against numbers
 * worked out by hand from a face that advances half the font size per character. Most tests build
 * their own Fonts, lay a job out into a galley and read its rows and glyphs; the colour and pixel
 * tests go on to turn the galley into quads. The last two run frames of a Context instead, where
 * the fonts have to be installed before the first frame and the shapes are collected in a list the
 * test owns.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/gui/context.hpp"
#include "text_fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::gui {
namespace {

FontDefinitions fixed_defaults() { return test_fonts::fixed_advance_defaults(); }
const FontId kFont = FontId::proportional(10);

// The row's bounds are byte offsets into the job's own text. An ellipsis is not part of that text,
// so it never appears here, only in the row's width and in the glyph count.
std::string row_text(const Galley& g, std::size_t r) {
    const GalleyRow& row = g.rows()[r];
    return g.job().text.substr(row.byte_begin, row.byte_end - row.byte_begin);
}

// `rows` and `widths` run in parallel: the test reads both with the same row index, so a new case
// needs one width for each row.
struct WrapCase {
    const char* name;
    std::string text;
    TextWrapping wrap;
    std::vector<std::string> rows;  // the text of each row
    std::vector<float> widths;
    bool elided;
};

TEST(TextLayout, RowsWidthsAndEllipsis) {
    const std::string word30(30, 'w');
    const float text_w = 50.0f;  // "abcdefghij"
    // The space a wrap leaves at the end of a row stays in its text but not in its width: "aaaa "
    // measures 20, not 25. An ellipsis takes 5 out of the limit: 17 leaves 12 for text, which
    // holds two characters, so the row is "ab" and 10 + 5 = 15 wide. With two rows of 40 allowed,
    // the second keeps seven characters, 35 + 5 = 40, and is cut inside a word.
    const WrapCase cases[] = {
        {"one line", "Hello world", {}, {"Hello world"}, {55}, false},
        {"line feeds", "ab\n\ncd", {}, {"ab", "", "cd"}, {10, 0, 10}, false},
        {"carriage return and line feed", "ab\r\ncd", {}, {"ab", "cd"}, {10, 10}, false},
        {"a tab advances four spaces", "a\tb", {}, {"a\tb"}, {30}, false},
        {"wrap at words", "aaaa bbbb cccc", TextWrapping::wrap_at(40), {"aaaa ", "bbbb ", "cccc"}, {20, 20, 20}, false},
        {"long word breaks anywhere", "ab " + word30, TextWrapping::wrap_at(100),
         {"ab ", std::string(20, 'w'), std::string(10, 'w')}, {10, 100, 50}, false},
        {"CJK breaks between characters", "日本語日本語", TextWrapping::wrap_at(15), {"日本語", "日本語"}, {15, 15}, false},
        {"no break before closing punctuation", "日本、語", TextWrapping::wrap_at(10), {"日", "本、", "語"},
         {5, 10, 5}, false},
        {"truncate at 0", "abcdefghij", TextWrapping::truncate_at(0), {""}, {5}, true},
        {"truncate at the ellipsis width", "abcdefghij", TextWrapping::truncate_at(5), {""}, {5}, true},
        {"truncate between", "abcdefghij", TextWrapping::truncate_at(17), {"ab"}, {15}, true},
        {"truncate just short", "abcdefghij", TextWrapping::truncate_at(text_w - 0.1f), {"abcdefgh"}, {45}, true},
        {"truncate at width + 0.5", "abcdefghij", TextWrapping::truncate_at(text_w + 0.5f), {"abcdefghij"}, {50},
         false},
        {"truncate a second line", "ab\ncd", TextWrapping::truncate_at(100), {"ab"}, {15}, true},
        {"two rows then ellipsis", "aaaa bbbb cccc", {40, 2, false, U'…'}, {"aaaa ", "bbbb cc"}, {20, 40}, true},
        {"empty", "", {}, {""}, {0}, false},
    };
    Fonts fonts(fixed_defaults());
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = fonts.layout(LayoutJob::simple(c.text, kFont, std::nullopt, c.wrap));
        // A wrong row count has to stop the test here, because the loop below indexes the galley
        // by the expected count.
        ASSERT_EQ(g->rows().size(), c.rows.size());
        float width = 0;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(row_text(*g, r), c.rows[r]) << "row " << r;
            EXPECT_FLOAT_EQ(g->rows()[r].width, c.widths[r]) << "row " << r;
            EXPECT_FLOAT_EQ(g->rows()[r].top, 12.0f * static_cast<float>(r));
            EXPECT_FLOAT_EQ(g->rows()[r].height, 12.0f);
            width = std::max(width, c.widths[r]);
        }
        // The galley is as wide as its widest row, and an empty row still counts in the height:
        // "ab\n\ncd" is 10 wide and 36 high.
        EXPECT_FLOAT_EQ(g->size().x, width);
        EXPECT_FLOAT_EQ(g->size().y, 12.0f * static_cast<float>(c.rows.size()));
        EXPECT_EQ(g->elided(), c.elided);
    }
}

TEST(TextLayout, EllipsisIsTheLastGlyphOnTheBaseline) {
    Fonts fonts(fixed_defaults());
    // The limit has room for three advances of 5: two go to text and the third to the ellipsis,
    // which therefore starts at x = 10.
    const auto g = fonts.layout(LayoutJob::simple("abcdef", kFont, std::nullopt, TextWrapping::truncate_at(15)));
    ASSERT_EQ(g->glyphs().size(), 3u);  // "ab…"
    EXPECT_FLOAT_EQ(g->glyphs()[2].pos.x, 10.0f);
    EXPECT_FLOAT_EQ(g->glyphs()[2].pos.y, 10.0f);  // ascent 1 × size
    EXPECT_FLOAT_EQ(g->rows()[0].baseline, 10.0f);
}

TEST(TextLayout, MultiByteTextCutsOnCharacters) {
    Fonts fonts(fixed_defaults());
    // Every scalar value advances the same, whatever its byte length.
    const auto g = fonts.layout_no_wrap("aé日\U0001F600", kFont);
    // The four characters take 1, 2, 3 and 4 bytes. Counted as characters they are 4 × 5 = 20
    // wide; counted as bytes they would be 50.
    EXPECT_FLOAT_EQ(g->size().x, 20.0f);
    // Taking 5 for the ellipsis from 12 leaves 7, enough for one character. The cut must fall
    // after all three of its bytes, and the second glyph is the ellipsis.
    const auto cut = fonts.layout(LayoutJob::simple("日本語です", kFont, std::nullopt, TextWrapping::truncate_at(12)));
    EXPECT_EQ(row_text(*cut, 0), "日");
    EXPECT_EQ(cut->glyphs().size(), 2u);
}

TEST(TextLayout, SectionColoursAndTheStrongFlag) {
    Fonts fonts(fixed_defaults());
    LayoutJob job;
    const Color32 red = Color32::from_rgb(255, 0, 0);
    job.append("a", {kFont, red, false});
    job.append("b", {kFont, std::nullopt, false});
    job.append("c", {kFont, std::nullopt, true});
    job.append("d", {kFont, red, true});
    job.append("e", {FontId::proportional(20), std::nullopt, true});
    const auto g = fonts.layout(job);
    const Color32 fallback = Color32::from_rgb(10, 10, 10);
    const Color32 strong = Color32::from_rgb(0, 0, 200);
    // Colours are settled when the galley is painted, not when it is laid out, so the same galley
    // serves both calls in this test. A section's own colour comes first, then the strong colour
    // if the section is flagged, then the fallback.
    const auto glyphs = g->paint_glyphs({fallback, strong, false});
    ASSERT_EQ(glyphs->quads.size(), 5u);
    EXPECT_EQ(glyphs->quads[0].colour, red);
    EXPECT_EQ(glyphs->quads[1].colour, fallback);
    EXPECT_EQ(glyphs->quads[2].colour, strong);
    EXPECT_EQ(glyphs->quads[3].colour, red);  // its own colour wins over strong
    // Strong never changes the font: "c" is as wide as "b".
    EXPECT_FLOAT_EQ(g->glyphs()[2].advance, g->glyphs()[1].advance);
    // The bigger section sets the row: ascent 20, descent 4.
    EXPECT_FLOAT_EQ(g->size().y, 24.0f);
    EXPECT_FLOAT_EQ(g->rows()[0].baseline, 20.0f);
    // With the third value true, the fallback replaces even the sections' own red.
    for (const GlyphQuad& q : g->paint_glyphs({fallback, strong, true})->quads) EXPECT_EQ(q.colour, fallback);
}

TEST(TextLayout, EqualJobsShareAGalleyUntilTheFrameEnds) {
    Fonts fonts(fixed_defaults());
    const auto a = fonts.layout_no_wrap("shared", kFont);
    EXPECT_EQ(fonts.layout_no_wrap("shared", kFont), a);
    EXPECT_EQ(fonts.layout(LayoutJob::simple("shared", kFont)), a);
    EXPECT_NE(fonts.layout_no_wrap("shared", FontId::proportional(11)), a);
    // Two frame ends with no layout between them must be enough to drop the entry. The text and
    // font are the same as before, so the last check is about the galley's identity, not its
    // content.
    fonts.end_frame();
    fonts.end_frame();
    EXPECT_NE(fonts.layout_no_wrap("shared", kFont), a);
}

TEST(TextLayout, GlyphQuadsSitOnWholePixels) {
    Fonts fonts(fixed_defaults());
    fonts.set_pixels_per_point(2.0f);
    // At two pixels per point a whole pixel is a multiple of 0.5 points, hence the doubling below.
    // Each character advances 5.25 points, so the second one starts at 10.5 pixels and could land
    // between pixels if quads were not snapped.
    const auto g = fonts.layout_no_wrap("abc", FontId::proportional(10.5f));
    const auto glyphs = g->paint_glyphs({});
    ASSERT_EQ(glyphs->quads.size(), 3u);
    for (const GlyphQuad& q : glyphs->quads) {
        EXPECT_FLOAT_EQ(q.rect.min.y * 2, std::round(q.rect.min.y * 2));
        EXPECT_FLOAT_EQ(q.rect.min.x * 2, std::round(q.rect.min.x * 2));
        EXPECT_GT(q.uv.max.x, q.uv.min.x);
    }
    // Measuring stays in points at any scale.
    EXPECT_FLOAT_EQ(g->size().x, 15.75f);
}

TEST(TextLayout, PaintedThroughTheContextsFonts) {
    Context ctx;
    install_default_fonts(ctx, fixed_defaults());
    ShapeList list;
    ctx.run_frame({}, [&](Context& c) {
        Painter p(list, Rect::everything());
        paint_galley(p, {3, 4}, *fonts(c).layout_no_wrap("hi", kFont), Color32::black());
    });
    ASSERT_EQ(list.size(), 1u);
    // Checked first because std::get throws when the shape holds another kind.
    ASSERT_EQ(kind_of(list[0].shape), ShapeKind::text);
    const auto& text = std::get<TextShape>(list[0].shape);
    EXPECT_EQ(text.origin, (Vec2{3, 4}));
    EXPECT_EQ(text.glyphs->quads.size(), 2u);
}

TEST(TextLayout, WarmFramesOfTextAllocateNothing) {
    Context ctx;
    install_default_fonts(ctx, fixed_defaults());
    ShapeList list;
    const std::string labels[] = {"Open a project from the recent list", "日本語のラベル", "Save"};
    // Made into a Context::Ui once, outside the counted frames, so that converting the lambda
    // cannot add to the count. Clearing the list each time keeps it from growing from frame to
    // frame.
    const Context::Ui ui = [&](Context& c) {
        list.clear();
        Painter p(list, Rect::everything());
        float y = 0;
        for (const std::string& label : labels) {
            const auto g = fonts(c).layout_no_wrap(label, kFont);
            paint_galley(p, {0, y}, *g, Color32::black());
            y += g->size().y;
        }
    };
    // These frames fill whatever is built on first use; the ten counted ones then have to get by
    // with what is already there.
    for (int i = 0; i < 3; ++i) ctx.run_frame({}, ui);
    velmora::testing::AllocationCounter counter;
    for (int i = 0; i < 10; ++i) ctx.run_frame({}, ui);
    EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
}  // namespace velmora::gui
