/*
 * Draws through a painter and checks the entries it appends to a shape list, without rendering
 * anything. The fixture ties one painter to one list, so a test calls a drawing method and then
 * reads the result back by index: the shape itself, its bounds and the clip stored beside it.
 * Copies of the painter append to that same list but can carry a narrower clip. The last two tests
 * go one level up, to the layers that hand out one list per layer id, sort them for painting and
 * are emptied by the context when a new pass starts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::gui {
namespace {

// Rects are written as min and max corners, so this one is 400 wide and 300 high.
constexpr Rect kScreen{{0, 0}, {400, 300}};

// GoogleTest builds a new fixture for each test, so the list starts empty and no opacity carries
// over from another test.
struct Recording : ::testing::Test {
    // Must stay above the painter, which is constructed from it: members are initialised in
    // declaration order.
    ShapeList list;
    Painter painter{list, kScreen};

    // std::get throws when the entry holds another kind, so each read also checks the kind of
    // shape. The tests assert the list size first, which keeps the index in range.
    template <class T>
    const T& shape(std::size_t i) const {
        return std::get<T>(list[i].shape);
    }
};

// Each corner is limited on its own. In a 100 by 40 rect the limit is 20, so 30 and 255 become 20
// while 0 and 20 stay as they are. The limit may be fractional: a width of 15 gives 7.5 and a
// width of 1 gives 0.5.
TEST_F(Recording, CornerRadiiSurviveClampedToHalfTheShorterSide) {
    struct Case {
        Rect rect;
        CornerRadii radii;
        Corners want;
    };
    const Case cases[] = {
        {{{0, 0}, {100, 40}}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{{0, 0}, {100, 40}}, {30, 0, 255, 20}, {20, 0, 20, 20}},
        {{{0, 0}, {15, 40}}, CornerRadii::same(255), {7.5f, 7.5f, 7.5f, 7.5f}},
        {{{10, 10}, {11, 50}}, {0, 1, 2, 0}, {0, 0.5f, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that index 0 is the shape just drawn.
        list.clear();
        painter.rect_filled(c.rect, c.radii, Color32::black());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(shape<RectShape>(0).corners, c.want);
        EXPECT_EQ(shape<RectShape>(0).rect, c.rect);
    }
}

// The stroke kind decides how far the outline reaches past the rect: not at all for inside, half
// the width for centred, the full width for outside. At width 2 the rect (10, 20)-(110, 60) grows
// to (9, 19)-(111, 61) when centred and to (8, 18)-(112, 62) when outside.
TEST_F(Recording, StrokeKindsGiveTheirOuterBounds) {
    const Rect r{{10, 20}, {110, 60}};
    struct Case {
        StrokeKind kind;
        float width;
        Rect want;
    };
    const Case cases[] = {
        {StrokeKind::inside, 2.0f, r},
        {StrokeKind::centred, 2.0f, r.expand(1.0f)},
        {StrokeKind::outside, 2.0f, r.expand(2.0f)},
        {StrokeKind::outside, 1.5f, r.expand(1.5f)},
        {StrokeKind::centred, 0.0f, r},  // no stroke: the fill alone
    };
    for (const Case& c : cases) {
        list.clear();
        painter.rect(r, CornerRadii::same(4), Color32::white(), {c.width, Color32::black()}, c.kind);
        // Fill and stroke travel in one shape, not in two entries.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(visual_bounds(list[0].shape), c.want) << static_cast<int>(c.kind) << " " << c.width;
    }
}

TEST_F(Recording, OpacityScalesEveryPremultipliedChannel) {
    painter.set_opacity(0.5f);
    const Color32 c = Color32::from_premultiplied(200, 100, 51, 255);
    // Alpha is scaled along with the colour channels, and halves round up: 51 gives 25.5 and then
    // 26, 255 gives 127.5 and then 128.
    const Color32 half = Color32::from_premultiplied(100, 50, 26, 128);
    painter.rect({{0, 0}, {10, 10}}, {}, c, {1.0f, c});
    painter.line({0, 0}, {10, 10}, {1.0f, c});
    painter.circle({5, 5}, 3, c, {1.0f, c});
    const Vec2 pts[] = {{0, 0}, {10, 0}, {5, 8}};
    painter.path(pts, true, c, {1.0f, c});
    painter.cubic_bezier({{{0, 0}, {1, 5}, {5, 1}, {9, 9}}}, false, c, {1.0f, c});
    painter.mesh({{{{0, 0}, {}, c}, {{9, 0}, {}, c}, {{0, 9}, {}, c}}, {0, 1, 2}, 0});
    painter.shadow({{0, 0}, {20, 20}}, {}, {}, 8, 0, c);
    auto glyphs = std::make_shared<GalleyGlyphs>(GalleyGlyphs{0, {{0, 0}, {5, 8}}, {{{{0, 0}, {5, 8}}, {}, c}}});
    painter.text({1, 1}, glyphs);
    // One entry per call, in call order; the indices below depend on that.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(shape<RectShape>(0).fill, half);
    EXPECT_EQ(shape<RectShape>(0).stroke.colour, half);
    EXPECT_EQ(shape<LineShape>(1).stroke.colour, half);
    EXPECT_EQ(shape<CircleShape>(2).fill, half);
    EXPECT_EQ(shape<CircleShape>(2).stroke.colour, half);
    EXPECT_EQ(shape<PathShape>(3).fill, half);
    EXPECT_EQ(shape<CubicBezierShape>(4).stroke.colour, half);
    for (const Vertex& v : shape<MeshShape>(5).vertices) EXPECT_EQ(v.colour, half);
    EXPECT_EQ(shape<ShadowShape>(6).colour, half);
    // For text the factor is read from the shape, not from the glyph colours.
    EXPECT_EQ(shape<TextShape>(7).opacity, 0.5f);

    // The copy starts from the opacity of 0.5 and multiplies it to 0.25, whereas set_opacity
    // replaces the value. It still appends to the same list, so the unchanged size below shows
    // that the last call drew nothing.
    Painter quarter = painter;
    quarter.multiply_opacity(0.5f);
    EXPECT_EQ(quarter.opacity(), 0.25f);
    quarter.set_opacity(0.0f);
    quarter.rect_filled({{0, 0}, {10, 10}}, {}, c);
    EXPECT_EQ(list.size(), 8u);  // nothing at opacity 0
}

TEST_F(Recording, ClippedCopyIntersectsAndLeavesTheOriginal) {
    // A new clip is cut to the current one, so nesting can only narrow it: here the 500 is limited
    // to the screen's 400, and the next clip leaves just x 50-60 and y 80-100.
    Painter a = painter.with_clip({{50, 50}, {500, 100}});
    EXPECT_EQ(a.clip(), (Rect{{50, 50}, {400, 100}}));
    Painter b = a.with_clip({{0, 80}, {60, 200}});
    EXPECT_EQ(b.clip(), (Rect{{50, 80}, {60, 100}}));
    EXPECT_EQ(painter.clip(), kScreen);
    b.rect_filled({{0, 0}, {400, 300}}, {}, Color32::black());
    ASSERT_EQ(list.size(), 1u);
    // The clip is stored with the entry, so a shape larger than the clip can be recorded and cut
    // when it is painted.
    EXPECT_EQ(list[0].clip, (Rect{{50, 80}, {60, 100}}));
    // Disjoint clips leave nothing visible; shapes outside the clip are not recorded.
    Painter none = a.with_clip({{0, 0}, {10, 10}});
    EXPECT_FALSE(none.is_visible());
    none.rect_filled({{0, 0}, {10, 10}}, {}, Color32::black());
    // This clip is not empty, but the rect at (200, 200) lies wholly outside it and is dropped as
    // well.
    b.rect_filled({{200, 200}, {210, 210}}, {}, Color32::black());
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(Recording, MeshChecksAndTakingItsBuffersBack) {
    const Color32 c = Color32::from_white_alpha(200);
    MeshShape mesh{{{{10, 10}, {}, c}, {{20, 10}, {}, c}, {{20, 20}, {}, c}}, {0, 1, 2}, 0};
    MeshShape out_of_range = mesh;
    // Three vertices allow indices 0 to 2, so a single 3 is enough to have the whole mesh refused,
    // as is a single position that is not finite.
    out_of_range.indices = {0, 1, 3};
    MeshShape not_finite = mesh;
    not_finite.vertices[1].pos.x = NAN;
    painter.mesh(out_of_range);
    painter.mesh(not_finite);
    EXPECT_TRUE(list.empty());

    painter.set_opacity(0.5f);
    painter.mesh(mesh);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bounds, (Rect{{10, 10}, {20, 20}}));
    EXPECT_EQ(shape<MeshShape>(0).vertices[0].colour, c.scaled(0.5f));
    // Gives index 1 an entry of another kind for the refused take below.
    painter.line({0, 0}, {5, 5}, Stroke{1.0f, c});

    // Taking the mesh moves its buffers out and leaves an empty shape behind, so the entries after
    // it keep their indices. A second take, an entry that is no mesh and an index past the end
    // each give an empty optional.
    const std::optional<MeshShape> taken = list.take_mesh(0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->vertices.size(), 3u);
    EXPECT_EQ(kind_of(list[0].shape), ShapeKind::none);
    EXPECT_FALSE(list.take_mesh(0));
    EXPECT_FALSE(list.take_mesh(1));  // a line
    EXPECT_FALSE(list.take_mesh(7));
}

TEST_F(Recording, PlaceholderFilledLaterKeepsItsPlace) {
    painter.rect_filled({{0, 0}, {10, 10}}, {}, Color32::white());
    // Reserves index 1 now, so that a shape filled in later is still painted beneath those
    // recorded in between.
    const ShapeSlot slot = painter.add_placeholder();
    painter.rect_filled({{20, 20}, {60, 60}}, CornerRadii::same(12), Color32::white());
    painter.line({0, 0}, {5, 5}, {1, Color32::black()});
    painter.set_opacity(0.5f);
    // The opacity in force when the slot is filled applies, not the one at the time it was
    // reserved: alpha 24 at 0.5 becomes 12.
    painter.set(slot, ShadowShape{{{20, 20}, {60, 60}}, {12, 12, 12, 12}, {0, 8}, 24, 0, Color32::from_black_alpha(24)});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(kind_of(list[0].shape), ShapeKind::rect);
    EXPECT_EQ(kind_of(list[1].shape), ShapeKind::shadow);
    EXPECT_EQ(kind_of(list[2].shape), ShapeKind::rect);
    EXPECT_EQ(kind_of(list[3].shape), ShapeKind::line);
    EXPECT_EQ(shape<ShadowShape>(1).colour, Color32::from_black_alpha(12));
    // An unfilled placeholder stays and draws nothing.
    painter.add_placeholder();
    EXPECT_EQ(kind_of(list[4].shape), ShapeKind::none);
    EXPECT_TRUE(visual_bounds(list[4].shape).is_empty());
}

TEST_F(Recording, DegenerateInputAddsNothing) {
    const float nan = std::nanf("");
    painter.rect_filled({{10, 10}, {10, 30}}, {}, Color32::black());       // zero width
    painter.rect_filled({{10, 10}, {5, 30}}, {}, Color32::black());        // inverted
    painter.rect_filled({{nan, 10}, {20, 30}}, {}, Color32::black());
    // The rect is valid, but a transparent fill and a stroke of width zero leave nothing to see.
    painter.rect({{0, 0}, {10, 10}}, {}, Color32::transparent(), {0, Color32::black()});
    painter.rect_stroke({{0, 0}, {10, 10}}, {}, {nan, Color32::black()});
    painter.line({0, 0}, {nan, 1}, {1, Color32::black()});
    painter.circle_filled({5, 5}, 0, Color32::black());
    painter.circle_filled({5, 5}, INFINITY, Color32::black());
    // A single point has no segment to stroke.
    const Vec2 one[] = {{1, 1}};
    painter.path(one, false, {}, {1, Color32::black()});
    painter.mesh({{{{0, 0}, {}, Color32::black()}}, {0, 0, 5}, 0});  // index out of range
    // The blur of 8 does not make a shadow out of an empty rect.
    painter.shadow({{0, 0}, {0, 0}}, {}, {}, 8, 0, Color32::black());
    painter.text({0, 0}, nullptr);
    EXPECT_TRUE(list.empty());
}

TEST_F(Recording, PointCountsAndKindsAreInspectable) {
    const Vec2 pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 15}};
    painter.path(pts, false, Color32::white(), {1.5f, Color32::black()});
    // Closed and filled, so it is recorded although the stroke is left at its default.
    painter.quadratic_bezier({{{0, 0}, {5, 10}, {10, 0}}}, true, Color32::white(), {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(shape<PathShape>(0).points.size(), 5u);
    EXPECT_EQ(shape<PathShape>(0).fill, Color32::transparent());  // open paths are not filled
    EXPECT_EQ(kind_of(list[1].shape), ShapeKind::quadratic_bezier);
}

// Layers sort by their order number first and by first use within the same number. The tip is
// asked for first but has number 3 and comes last; a and b share number 2 and keep the order of
// their first use.
TEST(PaintLayers, OrderThenFirstUseThenRaise) {
    PaintLayers layers;
    const LayerId bg{0, WidgetId::from_key("bg")}, a{2, WidgetId::from_key("a")}, b{2, WidgetId::from_key("b")},
        tip{3, WidgetId::from_key("tip")};
    layers.list(tip);
    layers.list(a);
    layers.list(b);
    layers.list(bg);
    EXPECT_EQ(layers.layers_in_paint_order(), (std::vector<LayerId>{bg, a, b, tip}));
    // Raising moves a layer to the top of its own number only: a passes b but stays below the tip.
    layers.raise(a);
    EXPECT_EQ(layers.layers_in_paint_order(), (std::vector<LayerId>{bg, b, a, tip}));
    // Makes a the one layer with a shape, and so the one that clear keeps, with its list emptied.
    Painter(layers.list(a), kScreen).rect_filled({{0, 0}, {1, 1}}, {}, Color32::black());
    layers.clear();  // layers that painted nothing are forgotten
    EXPECT_EQ(layers.layers_in_paint_order(), (std::vector<LayerId>{a}));
    EXPECT_TRUE(layers.find(a)->empty());
}

TEST(PaintLayers, ContextEmptiesThemAtEveryPass) {
    Context ctx;
    const LayerId layer{1, WidgetId::from_key("panel")};
    // Starts at a value no list here reaches, so a zero can only come from the callback.
    std::size_t seen_at_start = 99;
    ctx.run_frame({}, [&](Context& c) {
        seen_at_start = paint_layers(c).list(layer).size();
        Painter(paint_layers(c).list(layer), kScreen).rect_filled({{0, 0}, {5, 5}}, {}, Color32::black());
    });
    // The shapes stay readable after the frame has ended, until the next pass begins.
    EXPECT_EQ(paint_layers(ctx).find(layer)->size(), 1u);
    ASSERT_EQ(recorded_shapes(paint_layers(ctx), ShapeKind::rect).size(), 1u);
    EXPECT_EQ(recorded_shapes(paint_layers(ctx), ShapeKind::rect)[0]->bounds, (Rect{{0, 0}, {5, 5}}));
    EXPECT_TRUE(recorded_shapes(paint_layers(ctx), ShapeKind::line).empty());
    // Reads the size before drawing anything, so it sees what the context left there for the new
    // pass.
    ctx.run_frame({}, [&](Context& c) { seen_at_start = paint_layers(c).list(layer).size(); });
    EXPECT_EQ(seen_at_start, 0u);
}

}  // namespace
}  // namespace velmora::gui
