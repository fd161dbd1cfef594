/*
 * Renders painter output to an offscreen image and compares chosen pixels with known colours. One
 * function paints the same sheet twice, in a light palette on the left half and a dark one on the
 * right, and a helper renders both into one image and also writes it as a PNG. The sampled points
 * are constants tied to the coordinates used in the sheet, so moving a shape there means moving
 * its point as well. A last test draws a small list of its own to check the scaling from points to
 * pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "velmora/gui/offscreen.hpp"

namespace velmora::gui {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 620;
// Width of one sheet and also the x offset of the dark one, so adding it to a light sample point
// gives the matching dark point.
constexpr float kHalf = kWidth / 2.0f;

struct Palette {
    Color32 background, surface, text, accent, border;
};
constexpr Palette kLight{Color32::from_rgb(0xF0, 0xF2, 0xF7), Color32::white(), Color32::from_rgb(0x18, 0x1C, 0x24),
                         Color32::from_rgb(0x43, 0x53, 0xFF), Color32::from_rgb(0xC8, 0xCE, 0xDA)};
constexpr Palette kDark{Color32::from_rgb(0x10, 0x12, 0x18), Color32::from_rgb(0x22, 0x26, 0x30),
                        Color32::from_rgb(0xEC, 0xF0, 0xF8), Color32::from_rgb(0x6B, 0x7A, 0xFF),
                        Color32::from_rgb(0x3A, 0x40, 0x4E)};

// Points whose colours the test checks, in the light half.
constexpr Vec2 kInsideAccentFill{45, 45};
// Lies inside the first translucent rect, which spans 20 to 120 across and 560 to 600 down.
constexpr Vec2 kTranslucentFill{30, 580};
// Its right edge runs through the centre of the circle drawn at (360, 500), so the clip cuts off
// the circle's right half.
constexpr Rect kClip{{300, 470}, {360, 530}};
constexpr Vec2 kOutsideClip{370, 500};  // inside the clipped circle, outside its clip

// Box glyphs standing in for laid-out text: one filled box per letter.
std::shared_ptr<const GalleyGlyphs> box_text(int letters, float size, Color32 colour) {
    auto g = std::make_shared<GalleyGlyphs>();
    const float advance = size * 0.5f;
    for (int i = 0; i < letters; ++i) {
        // Each box is inset by half a point on both sides, which leaves a gap of one point between
        // letters. At size 10 the advance is 5, so letter 1 covers x 5.5 to 9.5.
        const float x = static_cast<float>(i) * advance;
        g->quads.push_back({{{x + 0.5f, size * 0.2f}, {x + advance - 0.5f, size}}, {}, colour});
    }
    g->bounds = {{0, 0}, {static_cast<float>(letters) * advance, size * 1.2f}};
    return g;
}

// Every shape kind on one background: per-corner radii, strokes of 1 and 1.5 inside,
// centred and outside, shadows of blur 8, 24 and 28, opacity steps, curves, a mesh, text.
void paint_sheet(Painter p, const Palette& c, float x0) {
    // Covers the whole half first, since later shapes are painted over earlier ones and the
    // translucent ones need a known colour beneath.
    p.rect_filled({{x0, 0}, {x0 + kHalf, kHeight}}, {}, c.background);
    p.text({x0 + 10, 2}, box_text(12, 10, c.text));

    // Per-corner radii.
    const CornerRadii radii[] = {{0, 0, 0, 0}, CornerRadii::same(4), CornerRadii::same(12), {2, 6, 12, 24},
                                 {24, 0, 0, 24}, CornerRadii::same(255)};
    for (int i = 0; i < 6; ++i) {
        // A step of 78 leaves 12 points between boxes, and the sixth ends at 476, within the half
        // of 500. The first box contains the point sampled as the opaque fill.
        const float x = x0 + 20 + static_cast<float>(i) * 78;
        p.rect_filled({{x, 20}, {x + 66, 80}}, radii[i], c.accent);
    }

    // Strokes: 1 and 1.5 points, inside, centred and outside, over a fill.
    const StrokeKind kinds[] = {StrokeKind::inside, StrokeKind::centred, StrokeKind::outside};
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 3; ++k) {
            // Numbers the columns 0 to 5: the first three have the thin stroke in its three
            // placements, the next three the thicker one.
            const float x = x0 + 24 + static_cast<float>(w * 3 + k) * 78;
            p.rect({{x, 100}, {x + 60, 150}}, CornerRadii::same(8), c.surface, {w == 0 ? 1.0f : 1.5f, c.text}, kinds[k]);
        }

    // Shadows under raised panels.
    const float blurs[] = {8, 24, 28};
    for (int i = 0; i < 3; ++i) {
        const float x = x0 + 30 + static_cast<float>(i) * 155;
        const Rect panel{{x, 185}, {x + 120, 265}};
        // The dark palette gets a stronger shadow, alpha 150 against 60, because black shows less
        // on a dark background.
        const Color32 shade = Color32::from_black_alpha(c.background == kDark.background ? 150 : 60);
        // Drawn before its panel, so the panel covers the middle and only the spread around it
        // shows.
        p.shadow(panel, CornerRadii::same(12), {0, 8}, blurs[i], 0, shade);
        p.rect(panel, CornerRadii::same(12), c.surface, {1.0f, c.border});
    }

    // Opacity steps.
    for (int i = 0; i < 6; ++i) {
        // A copy of the painter takes the opacity, so p and the shapes after this loop stay at
        // full strength. The steps run from 1.0 down to 0.1.
        Painter faded = p;
        faded.set_opacity(1.0f - static_cast<float>(i) * 0.18f);
        const float x = x0 + 20 + static_cast<float>(i) * 60;
        faded.rect_filled({{x, 300}, {x + 50, 340}}, CornerRadii::same(6), c.accent);
        faded.text({x + 4, 344}, box_text(5, 8, c.text));
    }

    // Lines, circles, paths, curves.
    for (int i = 0; i < 3; ++i) {
        const float w = i == 0 ? 1.0f : i == 1 ? 1.5f : 3.0f;
        const float y = 375 + static_cast<float>(i) * 10;
        p.line({x0 + 20, y}, {x0 + 120, y}, {w, c.text});
        p.line({x0 + 130 + static_cast<float>(i) * 20, 370}, {x0 + 150 + static_cast<float>(i) * 20, 400}, {w, c.text});
    }
    p.circle_filled({x0 + 240, 385}, 16, c.accent);
    p.circle_stroke({x0 + 285, 385}, 16, {1.5f, c.text});
    p.circle({x0 + 330, 385}, 16, c.surface, {1.0f, c.accent});
    const Vec2 zigzag[] = {{x0 + 370, 400}, {x0 + 385, 370}, {x0 + 400, 400}, {x0 + 415, 370}, {x0 + 430, 400}};
    p.path(zigzag, false, {}, {1.5f, c.text});
    const Vec2 hexagon[] = {{x0 + 455, 370}, {x0 + 475, 378}, {x0 + 475, 394}, {x0 + 455, 402}, {x0 + 435, 394}, {x0 + 435, 378}};
    p.path(hexagon, true, c.accent, {1.0f, c.text});
    p.cubic_bezier({{{x0 + 20, 450}, {x0 + 60, 410}, {x0 + 100, 490}, {x0 + 140, 450}}}, false, {}, {1.5f, c.accent});
    p.quadratic_bezier({{{x0 + 150, 460}, {x0 + 190, 410}, {x0 + 230, 460}}}, true, c.accent.scaled(0.4f), {1.0f, c.text});

    // A mesh with per-vertex colours.
    const Color32 corners[] = {c.accent, Color32::from_rgb(0xE0, 0x40, 0x40), Color32::from_rgb(0x30, 0xB0, 0x60),
                               Color32::from_white_alpha(40)};
    MeshShape mesh;
    const Vec2 at[] = {{x0 + 245, 420}, {x0 + 285, 420}, {x0 + 285, 460}, {x0 + 245, 460}};
    for (int i = 0; i < 4; ++i) mesh.vertices.push_back({at[i], {}, corners[i]});
    // Two triangles that share the diagonal from corner 0 to corner 2 make up the square.
    mesh.indices = {0, 1, 2, 0, 2, 3};
    p.mesh(mesh);

    // A circle clipped to a square, with the square's outline.
    p.with_clip(kClip.translate({x0, 0})).circle_filled({x0 + 360, 500}, 40, c.accent);
    p.rect_stroke(kClip.translate({x0, 0}), {}, {1.0f, c.border}, StrokeKind::outside);

    // A placeholder filled after the panel it lies under.
    const ShapeSlot slot = p.add_placeholder();
    const Rect modal{{x0 + 400, 430}, {x0 + 480, 520}};
    p.rect(modal, CornerRadii::same(12), c.surface, {1.0f, c.border});
    p.set(slot, ShadowShape{modal, {12, 12, 12, 12}, {0, 10}, 28, 0, Color32::from_black_alpha(96)});

    // Translucent fills.
    p.rect_filled({{x0 + 20, 560}, {x0 + 120, 600}}, {}, Color32::from_hex(0x80404080));
    p.rect_filled({{x0 + 140, 560}, {x0 + 240, 600}}, CornerRadii::same(10), Color32::from_white_alpha(128));
    p.rect_filled({{x0 + 260, 560}, {x0 + 360, 600}}, CornerRadii::same(10), Color32::from_black_alpha(128));
}

// Takes a position in pixels, not points, and cuts off fractions, so callers scale their points
// first. Alpha is not compared, and each channel may be off by 2 to allow for rounding.
void expect_colour(const RgbaImage& img, Vec2 at, std::array<int, 3> want, const char* what) {
    const auto px = img.at(static_cast<int>(at.x), static_cast<int>(at.y));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 2) << what << " channel " << i;
}

std::unique_ptr<OffscreenCanvas> canvas(int w, int h) {
    auto made = OffscreenCanvas::create(w, h);
    // Records the failure without leaving the test, as a fatal assert cannot be used in a function
    // that returns a value. Callers must check for null.
    if (!made) ADD_FAILURE() << message(made.error());
    return made ? std::move(*made) : nullptr;
}

// Renders the light and the dark sheet side by side and writes the picture under the
// build folder for a person to look at.
RgbaImage render_sheet(float ppp, const char* file) {
    const int w = static_cast<int>(kWidth * ppp), h = static_cast<int>(kHeight * ppp);
    auto c = canvas(w, h);
    // Returns an empty image when there is no canvas; the tests assert the width before they read
    // any pixel.
    if (!c) return {};
    ShapeList list;
    Painter p(list, {{0, 0}, {kWidth, kHeight}});
    // Each sheet is clipped to its own half, so a wide shadow or stroke cannot spill into the
    // other and change its sampled colours.
    paint_sheet(p.with_clip({{0, 0}, {kHalf, kHeight}}), kLight, 0);
    paint_sheet(p.with_clip({{kHalf, 0}, {kWidth, kHeight}}), kDark, kHalf);
    const ShapeList* lists[] = {&list};
    // The magenta clear colour belongs to neither palette, so an area that the sheets leave
    // unpainted stands out.
    RgbaImage img = c->render(lists, ppp, Color32::from_rgb(255, 0, 255));
    // Beside the test program, inside the build folder, wherever the test is run from.
    const std::filesystem::path out = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
    const auto written = write_png(img, out);
    // The error is read only if the check fails, because the streamed message is not evaluated
    // otherwise.
    EXPECT_TRUE(written) << message(written.error());
    EXPECT_GT(std::filesystem::file_size(out), 1000u);
    return img;
}

TEST(OffscreenPicture, TestSheetIsWrittenAndHasTheExpectedColours) {
    const RgbaImage img = render_sheet(1.0f, "gui_test_sheet.png");
    ASSERT_EQ(img.width, kWidth);

    std::set<std::uint32_t> colours;
    // Samples every 37th pixel at four bytes each, so i stays on a red byte. As 1000 is 27 × 37 +
    // 1, the sampled columns shift by one from row to row instead of forming fixed stripes.
    for (std::size_t i = 0; i < img.pixels.size(); i += 4 * 37)
        colours.insert(static_cast<std::uint32_t>(img.pixels[i] << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2]));
    // A blank or flat picture would give just a few colours; the smoothed edges, shadows and the
    // mesh should give many more than 50.
    EXPECT_GT(colours.size(), 50u);

    expect_colour(img, kInsideAccentFill, {0x43, 0x53, 0xFF}, "inside an opaque fill");
    expect_colour(img, kInsideAccentFill + Vec2{kHalf, 0}, {0x6B, 0x7A, 0xFF}, "inside an opaque fill, dark");
    expect_colour(img, kOutsideClip, {0xF0, 0xF2, 0xF7}, "outside a clip");
    expect_colour(img, kOutsideClip + Vec2{kHalf, 0}, {0x10, 0x12, 0x18}, "outside a clip, dark");
    expect_colour(img, kClip.center(), {0x43, 0x53, 0xFF}, "inside a clip");
    // Premultiplied #80404080 over #F0F2F7: 128 + 240 × 127/255, 64 + 242 × 127/255, ...
    expect_colour(img, kTranslucentFill, {248, 185, 187}, "translucent fill");
    // The shadow's core under the modal panel's edge is darker than the background.
    const auto shade = img.at(440, 526);
    // The point is 6 below the panel's bottom edge at 520, while the shadow is shifted down by 10,
    // so its box reaches 530 and covers the point.
    EXPECT_LT(shade[0], 0xF0 - 10);
}

TEST(OffscreenPicture, TestSheetAtTwoPixelsPerPoint) {
    const RgbaImage img = render_sheet(2.0f, "gui_test_sheet_2x.png");
    ASSERT_EQ(img.width, 2 * kWidth);
    // The sheet is laid out in points, so the same sample point sits at twice its coordinates in
    // this image.
    expect_colour(img, kInsideAccentFill * 2.0f, {0x43, 0x53, 0xFF}, "inside an opaque fill at 2x");
    expect_colour(img, kOutsideClip * 2.0f, {0xF0, 0xF2, 0xF7}, "outside a clip at 2x");
}

TEST(OffscreenPicture, PixelsPerPointScaleTheWholeList) {
    // 64 by 48 pixels at two per point give the 32 by 24 points that the painter covers.
    auto c = canvas(64, 48);
    ASSERT_TRUE(c);
    ShapeList list;
    Painter p(list, {{0, 0}, {32, 24}});
    p.rect_filled({{4, 4}, {12, 10}}, {}, Color32::from_rgb(200, 30, 30));
    // The fill reaches past the clip on both sides, from 14 to 30 against 16 to 24, so the white
    // pixels checked to its left and right are due to the clip.
    p.with_clip({{16, 0}, {24, 24}}).rect_filled({{14, 4}, {30, 20}}, {}, Color32::from_rgb(30, 200, 30));
    const ShapeList* lists[] = {&list};
    const RgbaImage img = c->render(lists, 2.0f, Color32::white());
    expect_colour(img, {9, 9}, {200, 30, 30}, "inside at 2x");
    // The red rect of 4 to 12 by 4 to 10 points covers pixels 8 to 24 by 8 to 20, so (23, 19) is
    // its last pixel and (25, 21) lies outside.
    expect_colour(img, {23, 19}, {200, 30, 30}, "inside near the far corner at 2x");
    expect_colour(img, {25, 21}, {255, 255, 255}, "beyond the rect at 2x");
    // The clip's 16 to 24 points become pixels 32 to 48: 33 is just inside, while 30 and 49 fall
    // outside although the unclipped fill would cover them.
    expect_colour(img, {33, 20}, {30, 200, 30}, "inside the clip at 2x");
    expect_colour(img, {30, 20}, {255, 255, 255}, "left of the clip at 2x");
    expect_colour(img, {49, 20}, {255, 255, 255}, "right of the clip at 2x");
}

}  // namespace
}  // namespace velmora::gui
