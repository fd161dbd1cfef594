/*
 * Draws icons into a recorded shape list and checks what was recorded: which family answers for an
 * id, how many shapes come out and where their points lie. The fixture owns the list and a painter
 * bound to it; tests draw through icons::paint, or hand a canvas on the same painter to a family
 * function or to a hand-written construction. The list grows with each drawing, so tests that
 * count or index the shapes of several drawings clear it in between. Figures are laid out on a
 * 20-unit square, so at side 20 the recorded coordinates equal the units, and at other sides they
 * are multiplied by side / 20.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "velmora/vantle/icon_canvas.hpp"
#include "velmora/vantle/icons.hpp"

namespace {

using namespace velmora;
using gui::Rect;
using gui::Vec2;
using vantle::IconCanvas;
namespace icons = vantle::icons;

constexpr float kPi = std::numbers::pi_v<float>;
// Opaque ink, with which open strokes also record their round ends as extra shapes.
const gui::Color32 kInk = gui::Color32::black();
// Translucent ink leaves out the end dots of open strokes, so shape counts are the figure's.
const gui::Color32 kGlass = gui::Color32::from_premultiplied(0, 0, 0, 200);

struct Sheet : ::testing::Test {
    // Must stay declared before painter: members are initialised in declaration order, and the
    // painter is built on this list.
    gui::ShapeList list;
    gui::Painter painter{list, Rect{{-1000, -1000}, {1000, 1000}}};
    Rect square(float side) const { return Rect::from_min_size({0, 0}, {side, side}); }
    // The result of create is dereferenced unchecked, so the side has to be one that create
    // accepts; callers here pass 24.
    IconCanvas canvas(float side, gui::Color32 colour) { return *IconCanvas::create(painter, square(side), colour); }
};

// Every shape flattened to numbers (kind, then its geometry), for comparing two drawings.
std::vector<float> flatten(const gui::ShapeList& list) {
    std::vector<float> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const gui::Shape& s = list[i].shape;
        // The variant index goes first, so two shapes of different kinds differ even when their
        // numbers agree. A kind without a branch below adds just this index.
        out.push_back(static_cast<float>(s.index()));
        if (const auto* p = std::get_if<gui::PathShape>(&s)) {
            // Fill and colour are not recorded, so equal vectors mean equal geometry and stroke
            // widths, not equal paint.
            out.push_back(p->closed ? 1.0f : 0.0f);
            out.push_back(p->stroke.width);
            for (const Vec2 v : p->points) out.insert(out.end(), {v.x, v.y});
        } else if (const auto* c = std::get_if<gui::CircleShape>(&s)) {
            out.insert(out.end(), {c->centre.x, c->centre.y, c->radius, c->stroke.width});
        } else if (const auto* r = std::get_if<gui::RectShape>(&s)) {
            out.insert(out.end(), {r->rect.min.x, r->rect.min.y, r->rect.max.x, r->rect.max.y, r->stroke.width,
                                   r->corners.top_left, static_cast<float>(r->stroke_kind)});
        }
    }
    return out;
}

TEST_F(Sheet, EveryIdHasExactlyOneFamilyInTheFixedOrder) {
    // The first id of each family, in dispatch order.
    const int first[] = {0, 30, 50, 74, 100, 131, 153, 177, 195, 213, 230};
    // Runs through 255 so that the ids from 230 up, which belong to no icon, are tried on the
    // families too.
    for (int id = 0; id < 256; ++id) {
        int owners = 0;
        for (std::size_t f = 0; f < std::size(icons::kFamilies); ++f) {
            list.clear();
            IconCanvas c = canvas(24, kInk);
            const bool handled = icons::kFamilies[f](static_cast<vantle::Icon>(id), c);
            // Half-open range: id 30 is not below first[1] = 30, so family 0 must refuse it, while
            // family 1 takes 30 to 49.
            const bool own = id >= first[f] && id < first[f + 1];
            EXPECT_EQ(handled, own) << "id " << id << " family " << f;
            if (handled) {
                ++owners;
                EXPECT_GT(list.size(), 0u) << "id " << id;
            } else {
                // A family that refuses an id must not have drawn anything before returning false,
                // or its marks would end up under the figure of the real owner.
                EXPECT_EQ(list.size(), 0u) << "id " << id << " family " << f;
            }
        }
        EXPECT_EQ(owners, id < 230 ? 1 : 0) << "id " << id;
        list.clear();
        icons::paint(static_cast<vantle::Icon>(id), painter, square(24), kInk);
        EXPECT_EQ(list.size() > 0, id < 230) << "id " << id;
    }
}

TEST_F(Sheet, UnusableRectanglesDrawNothing) {
    icons::paint(0, painter, Rect{{0, 0}, {0, 20}}, kInk);
    // The bottom lies above the top here, giving a height of -10, where the case before has a
    // width of 0. The list is not cleared in between, so the one check below covers both.
    icons::paint(0, painter, Rect{{0, 10}, {20, 0}}, kInk);
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(Sheet, PlayFillsItsTriangleInAFortyPointSquare) {
    icons::paint(104, painter, square(40), kGlass);
    ASSERT_EQ(list.size(), 1u);
    const auto& path = std::get<gui::PathShape>(list[0].shape);
    EXPECT_TRUE(path.closed);
    EXPECT_EQ(path.fill, kGlass);
    EXPECT_EQ(path.stroke.width, 0.0f);
    // The triangle (12, 7.8) (32.4, 20) (12, 32.2) in points, each corner rounded to six points.
    const Vec2 corners[] = {{6, 3.9f}, {16.2f, 10}, {6, 16.1f}};
    // Rounding is done in 20-unit coordinates and the result doubled for the 40-point square.
    // Rounding the doubled corners with the same 1.15 would give arcs half as large as expected.
    std::vector<Vec2> expected = IconCanvas::round_corners(corners, 1.15f, true);
    ASSERT_EQ(expected.size(), 18u);
    for (Vec2& v : expected) v = {v.x * 2, v.y * 2};
    // Has to be an ASSERT, since the loop below indexes both arrays by the expected size.
    ASSERT_EQ(path.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(path.points[i].x, expected[i].x, 1e-4f);
        EXPECT_NEAR(path.points[i].y, expected[i].y, 1e-4f);
    }
    // The arc of the tip stays inside the tip's corner of the triangle.
    EXPECT_LT(path.points[6].x, 32.4f);
    // With six points to a corner, index 6 is where the arc of the second corner, the tip at x =
    // 32.4, begins.
    EXPECT_GT(path.points[6].x, 29.0f);
}

TEST_F(Sheet, ThreeDotsKeepTheirMinimumRadius) {
    struct Case {
        vantle::Icon id;
        float side;
        float radius;
    };
    // At side 8 the scale is 0.4, so a radius of 1.25 would shrink to 0.5; the expected 0.75 is
    // the floor taking over.
    for (const Case k : {Case{18, 20, 1.25f}, Case{19, 20, 1.25f}, Case{18, 8, 0.75f}}) {
        list.clear();
        icons::paint(k.id, painter, square(k.side), kInk);
        ASSERT_EQ(list.size(), 3u);
        const float unit = k.side / 20.0f;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& dot = std::get<gui::CircleShape>(list[i].shape);
            EXPECT_FLOAT_EQ(dot.radius, k.radius);
            // The dots sit at 5, 10 and 15 units, which is 2, 4 and 6 points at side 8. Icon 18
            // runs them along x and icon 19 along y.
            const float along = (5.0f + 5.0f * static_cast<float>(i)) * unit;
            const Vec2 at = k.id == 18 ? Vec2{along, 10 * unit} : Vec2{10 * unit, along};
            EXPECT_NEAR(dot.centre.x, at.x, 1e-5f);
            EXPECT_NEAR(dot.centre.y, at.y, 1e-5f);
        }
    }
}

TEST_F(Sheet, CloudOutlines) {
    EXPECT_EQ(icons::cloud_points(12, false).size(), 37u);
    const auto open = icons::cloud_points(11, true);
    ASSERT_EQ(open.size(), 39u);
    // The two ends are level and equally far from x = 10, so the opening in the outline is
    // centred.
    EXPECT_EQ(open.front(), (Vec2{6.6f, 14.2f}));
    EXPECT_EQ(open.back(), (Vec2{13.4f, 14.2f}));
    // The left lobe starts straight below its centre; the right lobe ends on its circle.
    const auto closed = icons::cloud_points(12, false);
    EXPECT_NEAR(closed[0].x, 5.8f, 1e-5f);
    EXPECT_NEAR(closed[0].y, 15.2f, 1e-5f);
    // Index 36 is the last of the 37 points. The circle has its centre at (14.5, 12.3), and its
    // lowest point, 12.3 + 2.9 = 15.2, is level with the start of the left lobe.
    EXPECT_NEAR(std::hypot(closed[36].x - 14.5f, closed[36].y - 12.3f), 2.9f, 1e-5f);

    icons::paint(207, painter, square(20), kGlass);
    ASSERT_EQ(list.size(), 1u);
    const auto& cloud = std::get<gui::PathShape>(list[0].shape);
    EXPECT_TRUE(cloud.closed);
    EXPECT_EQ(cloud.points.size(), IconCanvas::round_corners(closed, 0.35f, true).size());
    for (const vantle::Icon id : {vantle::Icon{208}, vantle::Icon{209}}) {
        list.clear();
        icons::paint(id, painter, square(20), kGlass);
        ASSERT_EQ(list.size(), 3u) << int{id};  // the open cloud, the shaft and the head
        const auto& outline = std::get<gui::PathShape>(list[0].shape);
        EXPECT_FALSE(outline.closed);
        EXPECT_EQ(outline.points.size(), IconCanvas::round_corners(open, 0.35f, false).size());
    }
}

// The reference figures drawn straight from their construction table must match what the
// set records, shape for shape.
TEST_F(Sheet, ReferenceFiguresMatchTheirConstruction) {
    using Draw = void (*)(IconCanvas&);
    // A plain function pointer, so the lambdas in the table may not capture anything.
    struct Case {
        vantle::Icon id;
        Draw draw;
    };
    const auto pl = [](IconCanvas& c, std::initializer_list<Vec2> p, float r = 0.38f) {
        c.stroke_points({p.begin(), p.size()}, r);
    };
    // A static copy can be used inside a lambda without being captured, which a local such as pl
    // cannot. Keeping the closure type, rather than a function pointer, also keeps the default
    // radius of 0.38.
    static decltype(pl) polyline = pl;
    const auto cl = [](IconCanvas& c, std::initializer_list<Vec2> p, float r) { c.stroke_closed({p.begin(), p.size()}, r); };
    static decltype(cl) outline = cl;
    const Case cases[] = {
        {0, [](IconCanvas& c) {
             polyline(c, {{3, 9.2f}, {10, 3}, {17, 9.2f}});
             polyline(c, {{5, 8}, {5, 16.8f}, {8.6f, 16.8f}, {8.6f, 12}, {11.4f, 12}, {11.4f, 16.8f}, {15, 16.8f}, {15, 8}});
         }},
        {1, [](IconCanvas& c) { c.ring(8.6f, 8.6f, 5.1f); c.line(12.3f, 12.3f, 17, 17, 1.42f); }},
        {2, [](IconCanvas& c) { polyline(c, {{12.2f, 5}, {7.2f, 10}, {12.2f, 15}}); }},
        {5, [](IconCanvas& c) { polyline(c, {{5, 7.8f}, {10, 12.8f}, {15, 7.8f}}); }},
        {6, [](IconCanvas& c) {
             polyline(c, {{10.6f, 5.2f}, {5.8f, 10}, {10.6f, 14.8f}});
             polyline(c, {{14.8f, 5.2f}, {10, 10}, {14.8f, 14.8f}});
         }},
        {9, [](IconCanvas& c) { c.line(16.5f, 10, 3.8f, 10, 1.42f); polyline(c, {{8.6f, 5.2f}, {3.8f, 10}, {8.6f, 14.8f}}); }},
        {25, [](IconCanvas& c) {
             // Four brackets with arms 4 units long. Their corners lie at 3.2 and 16.8, which add
             // up to 20, so the figure is symmetric about the centre.
             polyline(c, {{3.2f, 7.2f}, {3.2f, 3.2f}, {7.2f, 3.2f}});
             polyline(c, {{12.8f, 3.2f}, {16.8f, 3.2f}, {16.8f, 7.2f}});
             polyline(c, {{16.8f, 12.8f}, {16.8f, 16.8f}, {12.8f, 16.8f}});
             polyline(c, {{7.2f, 16.8f}, {3.2f, 16.8f}, {3.2f, 12.8f}});
         }},
        {30, [](IconCanvas& c) {
             // Four 6-unit tiles with a gap of 2 between them and a margin of 3 around them.
             c.stroke_rect_inside(3, 3, 9, 9, 1.2f);
             c.stroke_rect_inside(11, 3, 17, 9, 1.2f);
             c.stroke_rect_inside(3, 11, 9, 17, 1.2f);
             c.stroke_rect_inside(11, 11, 17, 17, 1.2f);
         }},
        {76, [](IconCanvas& c) { c.line(5, 5, 15, 15, 1.42f); c.line(15, 5, 5, 15, 1.42f); }},
        {105, [](IconCanvas& c) { c.fill_rect(5.5f, 4.5f, 8.5f, 15.5f, 1.2f); c.fill_rect(11.5f, 4.5f, 14.5f, 15.5f, 1.2f); }},
        {106, [](IconCanvas& c) { c.fill_rect(5, 5, 15, 15, 2.2f); }},
        {107, [](IconCanvas& c) { c.dot(10, 10, 4.6f); c.ring(10, 10, 7.2f); }},
        {108, [](IconCanvas& c) {
             c.line(4.6f, 4.6f, 4.6f, 15.4f, 1.6f);
             outline(c, {{15.4f, 4.8f}, {7.6f, 10}, {15.4f, 15.2f}}, 0.85f);
         }},
        {111, [](IconCanvas& c) {
             // Both triangles have the same shape, the second moved right by 6.4, so its left edge
             // at 9.8 starts just before the first one's tip at 10.2.
             outline(c, {{3.4f, 5.2f}, {10.2f, 10}, {3.4f, 14.8f}}, 0.8f);
             outline(c, {{9.8f, 5.2f}, {16.6f, 10}, {9.8f, 14.8f}}, 0.8f);
         }},
        {116, [](IconCanvas& c) {
             outline(c, {{3.5f, 8}, {6.8f, 8}, {11, 4.5f}, {11, 15.5f}, {6.8f, 12}, {3.5f, 12}}, 0.45f);
             c.arc(11.5f, 10, 3, -0.8f, 0.8f, 8);
             c.arc(11.5f, 10, 5.3f, -0.8f, 0.8f, 10);
         }},
        {133, [](IconCanvas& c) {
             outline(c, {{10, 2.9f}, {17.5f, 16.3f}, {2.5f, 16.3f}}, 1.45f);
             c.line(10, 8.2f, 10, 12.1f, 1.42f);
             c.dot(10, 14.3f, 0.85f);
         }},
        {139, [](IconCanvas& c) { c.ring(10, 10, 7.2f); polyline(c, {{6.8f, 10.2f}, {9, 12.4f}, {13.4f, 7.8f}}); }},
        {151, [](IconCanvas& c) {
             for (int k = 0; k < 8; ++k) {
                 // Spokes are 45 degrees apart and run from radius 4 to 7.2; k = 0 goes from (14,
                 // 10) to (17.2, 10).
                 const float a = kPi / 4 * static_cast<float>(k);
                 c.line(10 + std::cos(a) * 4, 10 + std::sin(a) * 4, 10 + std::cos(a) * 7.2f, 10 + std::sin(a) * 7.2f, 1.42f);
             }
         }},
        {211, [](IconCanvas& c) { c.line(10, 2.8f, 10, 10.2f, 1.42f); c.arc(10, 10.6f, 6.4f, -1, 4.142f, 16); }},
        {219, [](IconCanvas& c) {
             // The right half mirrors the left about x = 10, so matching x values add up to 20, as
             // 7.6 and 12.4 do. Change a control point on one side and its partner must follow.
             c.bezier({10, 6.3f}, {7.6f, 2.8f}, {2.4f, 4.4f}, {3.4f, 9.2f}, 14);
             c.bezier({3.4f, 9.2f}, {4.2f, 12.6f}, {8.2f, 14.8f}, {10, 16.3f}, 12);
             c.bezier({10, 6.3f}, {12.4f, 2.8f}, {17.6f, 4.4f}, {16.6f, 9.2f}, 14);
             c.bezier({16.6f, 9.2f}, {15.8f, 12.6f}, {11.8f, 14.8f}, {10, 16.3f}, 12);
         }},
        {223, [](IconCanvas& c) {
             c.stroke_rect_inside(2.4f, 4.4f, 17.6f, 15.6f, 1.8f);
             polyline(c, {{3, 5.2f}, {10, 10.8f}, {17, 5.2f}});
         }},
    };
    for (const Case& k : cases) {
        list.clear();
        icons::paint(k.id, painter, square(24), kInk);
        // Copied out before the list is cleared for the second drawing. The vectors are then
        // compared exactly, without tolerance, so the set must issue its shapes in the same order
        // and with the same numbers as the table.
        const std::vector<float> drawn = flatten(list);
        list.clear();
        IconCanvas c = canvas(24, kInk);
        k.draw(c);
        EXPECT_EQ(drawn, flatten(list)) << "id " << int{k.id};
    }
}

TEST_F(Sheet, GearHasThirtyTwoCornersAroundItsHub) {
    icons::paint(195, painter, square(20), kGlass);
    ASSERT_EQ(list.size(), 2u);
    const auto& gear = std::get<gui::PathShape>(list[0].shape);
    EXPECT_TRUE(gear.closed);
    EXPECT_EQ(gear.points.size(), 32u * 6u);  // every corner rounded with radius 0.42
    for (const Vec2 v : gear.points) {
        const float r = std::hypot(v.x - 10, v.y - 10);
        // Rounding pulls points in from the sharp corners, so the radii are checked against a band
        // and not against exact values. The hub's 2.4 stays well inside the inner limit.
        EXPECT_GT(r, 5.3f);
        EXPECT_LT(r, 7.36f);
    }
    EXPECT_FLOAT_EQ(std::get<gui::CircleShape>(list[1].shape).radius, 2.4f);
}

TEST_F(Sheet, TranslucentInkKeepsFilledFiguresWholeAndFlatEnds) {
    struct Case {
        vantle::Icon id;
        std::size_t shapes;
    };
    // Overlapping translucent shapes would show darker where they cross, so the counts are the
    // bare figure: two bars for 105, and a single stroke without end dots for 131.
    for (const Case k : {Case{104, 1}, Case{105, 2}, Case{106, 1}, Case{131, 1}}) {
        list.clear();
        icons::paint(k.id, painter, square(20), kGlass);
        EXPECT_EQ(list.size(), k.shapes) << int{k.id};
    }
    list.clear();
    icons::paint(131, painter, square(20), kInk);
    EXPECT_EQ(list.size(), 3u);  // the opaque check mark gets its two round ends
}

// No figure strays outside the square it is given, even with its stroke.
TEST_F(Sheet, FiguresStayInsideTheirSquare) {
    for (int id = 0; id < 230; ++id) {
        list.clear();
        // Opaque ink is used so that the round ends of open strokes are measured as well.
        icons::paint(static_cast<vantle::Icon>(id), painter, square(20), kInk);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Rect b = gui::visual_bounds(list[i].shape);
            // At side 20 a point is a unit, so the figure must keep 0.4 units clear of each edge:
            // 0.4 on the near sides and 20 - 0.4 = 19.6 on the far ones.
            EXPECT_GE(b.min.x, 0.4f) << "id " << id;
            EXPECT_GE(b.min.y, 0.4f) << "id " << id;
            EXPECT_LE(b.max.x, 19.6f) << "id " << id;
            EXPECT_LE(b.max.y, 19.6f) << "id " << id;
        }
    }
}

}  // namespace
