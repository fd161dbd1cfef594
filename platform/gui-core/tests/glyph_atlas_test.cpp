#include <gtest/gtest.h>

#include "text_fonts.hpp"

namespace velmora::gui {
namespace {

using test_fonts::fixed_advance_defaults;

// A box glyph of about 440 × 770 pixels per size step: about 45 fill the largest page.
std::shared_ptr<const Galley> big_box(Fonts& fonts, int step) {
    return fonts.layout_no_wrap("x", FontId::proportional(1100.0f - 0.25f * static_cast<float>(step)));
}

TEST(GlyphAtlas, GrowsByDoublingThenRebuildsFromRecentGlyphs) {
    Fonts fonts(fixed_advance_defaults());
    EXPECT_EQ(fonts.atlas_stats().width, 512);
    const auto early = big_box(fonts, 0);
    ASSERT_EQ(early->paint_glyphs({})->quads.size(), 1u);
    EXPECT_EQ(fonts.atlas_stats().width, 1024);  // a 700-high glyph needs more room
    EXPECT_EQ(fonts.atlas_stats().height, 1024);

    int step = 1;
    for (; step < 30; ++step) ASSERT_EQ(big_box(fonts, step)->paint_glyphs({})->quads.size(), 1u);
    // These glyphs age out of use.
    for (int f = 0; f < 130; ++f) fonts.end_frame();

    std::shared_ptr<const Galley> left_out;
    for (; step < 200 && !left_out; ++step) {
        auto g = big_box(fonts, step);
        if (g->paint_glyphs({})->quads.empty()) left_out = g;
    }
    ASSERT_TRUE(left_out) << "the atlas never filled";
    const AtlasStats full = fonts.atlas_stats();
    EXPECT_EQ(full.width, 4096);
    EXPECT_EQ(full.height, 4096);
    EXPECT_EQ(full.cpu_bytes, 4096u * 4096u);

    fonts.end_frame();
    const AtlasStats rebuilt = fonts.atlas_stats();
    EXPECT_GT(rebuilt.generation, full.generation);
    EXPECT_LT(rebuilt.glyphs, full.glyphs);
    // The glyph left out fits now; an old layout gets its glyph back when painted.
    EXPECT_EQ(left_out->paint_glyphs({})->quads.size(), 1u);
    EXPECT_EQ(early->paint_glyphs({})->quads.size(), 1u);
}

TEST(GlyphAtlas, QuadsFollowTheAtlasWhenItGrows) {
    Fonts fonts(fixed_advance_defaults());
    const auto small = fonts.layout_no_wrap("ab", FontId::proportional(12));
    const auto before = small->paint_glyphs({});
    const AtlasStats s0 = fonts.atlas_stats();
    big_box(fonts, 0);
    const AtlasStats s1 = fonts.atlas_stats();
    ASSERT_GT(s1.generation, s0.generation);
    const auto after = small->paint_glyphs({});
    ASSERT_NE(before, after);
    // The glyph's texels stay where they were; its coordinates scale with the page.
    EXPECT_FLOAT_EQ(after->quads[0].uv.max.x * static_cast<float>(s1.width),
                    before->quads[0].uv.max.x * static_cast<float>(s0.width));
    // Unchanged colours and atlas: the same quads again.
    EXPECT_EQ(small->paint_glyphs({}), after);
}

}  // namespace
}  // namespace velmora::gui
