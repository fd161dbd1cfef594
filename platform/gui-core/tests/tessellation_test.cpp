/*
 * Records shapes into lists, turns them into Dear ImGui draw lists and checks the resulting
 * vertices, indices, colours, clips and draw commands. Most tests share a fixture in which the
 * painter appends to one list and run() tessellates that list at a given number of pixels per
 * point. Input is in points and output in pixels, so expected positions are scaled first and then
 * widened by the anti-aliasing fringe, which is half a pixel beyond a filled edge. Tests that loop
 * over cases clear the list before each one, since a run covers everything recorded so far. The
 * last test goes through a whole Context to show that warm frames reuse their storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

#include "velmora/gui/context.hpp"
#include "velmora/gui/tessellator.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::gui {
namespace {

constexpr Vec2 kViewport{400, 300};
constexpr Rect kScreen{{0, 0}, {400, 300}};

// The painter is built from the list, so the list must be declared before it; members are
// initialised in declaration order.
struct Tessellation : ::testing::Test {
    ShapeList list;
    Painter painter{list, kScreen};
    Tessellator tess;

    // The viewport is passed in pixels, hence the scaling. The list is not cleared here, so a
    // second call tessellates the earlier shapes again together with the new ones.
    TessellationStats run(float ppp = 1.0f) {
        tess.tessellate(list, kViewport * ppp, ppp);
        return tess.stats();
    }
    // Bounds of the first draw list in pixels, fringe included. Each vertex joins as a rect of
    // zero size, starting from the empty rect so that the origin is not pulled in.
    Rect vertex_bounds() {
        Rect r = Rect::nothing();
        const ImDrawList& dl = tess.draw_list(0);
        for (const ImDrawVert& v : dl.VtxBuffer) r = r.union_with({{v.pos.x, v.pos.y}, {v.pos.x, v.pos.y}});
        return r;
    }
};

void expect_near(const Rect& got, const Rect& want, const char* what) {
    EXPECT_NEAR(got.min.x, want.min.x, 0.01f) << what;
    EXPECT_NEAR(got.min.y, want.min.y, 0.01f) << what;
    EXPECT_NEAR(got.max.x, want.max.x, 0.01f) << what;
    EXPECT_NEAR(got.max.y, want.max.y, 0.01f) << what;
}

// The vertex that index i of the list addresses, through its draw command's vertex offset.
const ImDrawVert& vertex_of_index(const ImDrawList& dl, int i) {
    // A command covers the indices from IdxOffset up to, but not including, IdxOffset + ElemCount.
    // The stored index counts from that command's VtxOffset, so it must be added to reach the
    // right vertex in a split list.
    for (const ImDrawCmd& c : dl.CmdBuffer)
        if (static_cast<unsigned>(i) >= c.IdxOffset && static_cast<unsigned>(i) < c.IdxOffset + c.ElemCount)
            return dl.VtxBuffer[static_cast<int>(c.VtxOffset + dl.IdxBuffer[i])];
    ADD_FAILURE() << "index " << i << " is in no draw command";
    // The failure is already recorded; returning the first vertex merely lets the caller carry on
    // with a valid reference.
    return dl.VtxBuffer[0];
}

TEST_F(Tessellation, RoundedRectWithFourRadiiCostsNoMoreThanImGuisWithTheLargest) {
    const Rect r{{20, 20}, {220, 120}};
    painter.rect_filled(r, {2, 6, 12, 24}, Color32::white());
    const TessellationStats four = run();

    // Built on the shared data of the tessellator's own list, so that curve tolerance and
    // anti-aliasing settings are the same on both sides of the comparison.
    ImDrawList own(tess.draw_list(0)._Data);
    // Sets up the flags and the first draw command from the shared data; a new list must have
    // these before anything is added to it.
    own._ResetForNewFrame();
    own.PushClipRect({0, 0}, {400, 300});
    own.AddRectFilled({20, 20}, {220, 120}, IM_COL32_WHITE, 24.0f);
    // An anti-aliased convex fill has two vertices per outline point.
    EXPECT_GT(four.vertices, 8u);  // more than a sharp rectangle
    EXPECT_LE(four.vertices, static_cast<std::size_t>(own.VtxBuffer.Size));
    // With n = vertices / 2 outline points, the inside is a fan of n - 2 triangles and the fringe
    // adds two triangles, or 6 indices, per edge. For n = 4 that would be 2 * 3 + 4 * 6 = 30.
    EXPECT_EQ(four.indices, (four.vertices / 2 - 2) * 3 + four.vertices / 2 * 6);
    EXPECT_EQ(four.draw_commands, 1u);
    expect_near(vertex_bounds(), r.expand(0.5f), "fill fringe");
}

TEST_F(Tessellation, LinesOfOnePointAndMore) {
    struct Case {
        float width, ppp;
        std::size_t vertices, indices;
    };
    // Thin lines (up to one pixel) take three vertices per point, thicker ones four.
    const Case cases[] = {{1.0f, 1.0f, 6, 12}, {1.5f, 1.0f, 8, 18}, {1.0f, 2.0f, 8, 18}, {0.5f, 1.0f, 6, 12}};
    // The width in pixels decides: 1 point at scale 2 is 2 pixels and so counts as thick. With two
    // points, a thin line gives 2 * 3 = 6 vertices and a thick one 2 * 4 = 8.
    for (const Case& c : cases) {
        list.clear();
        painter.line({10, 10}, {100, 10}, {c.width, Color32::black()});
        const TessellationStats s = run(c.ppp);
        EXPECT_EQ(s.vertices, c.vertices) << c.width << " at " << c.ppp;
        EXPECT_EQ(s.indices, c.indices) << c.width << " at " << c.ppp;
    }
}

// Upright and level lines of a whole pixel width are moved so that their edges fall between
// pixels: odd widths centre on a half pixel, even ones on a whole pixel. The 3 pixel line at x =
// 10 centres on 10.5 and reaches 1.5 plus 0.5 of fringe to each side, giving 8.5 to 12.5.
TEST_F(Tessellation, WholePixelRulesLieOnPixelBoundaries) {
    struct Case {
        Vec2 from, to;
        float width, ppp;
        Rect want;  // vertex bounds: butt ends, the fringe across the line
    };
    const Case cases[] = {
        {{10, 10}, {50, 10}, 1.0f, 1.0f, {{10, 9.5f}, {50, 11.5f}}},  // moved to 10.5
        {{10, 10.7f}, {50, 10.7f}, 1.0f, 1.0f, {{10, 9.5f}, {50, 11.5f}}},
        {{10, 10}, {10, 50}, 1.0f, 2.0f, {{18.5f, 20}, {21.5f, 100}}},  // 2 px wide: on 20
        {{10, 10}, {10, 50}, 3.0f, 1.0f, {{8.5f, 10}, {12.5f, 50}}},    // 3 px: on 10.5
        {{10, 10}, {50, 10}, 1.5f, 1.0f, {{10, 8.75f}, {50, 11.25f}}},  // not whole: as given
        {{10, 10}, {50, 20}, 1.0f, 1.0f, {{9.5f, 9.5f}, {50.5f, 20.5f}}},       // slanted: as given
    };
    for (const Case& c : cases) {
        list.clear();
        painter.line(c.from, c.to, {c.width, Color32::black()});
        run(c.ppp);
        const Rect got = vertex_bounds();
        if (c.from.x != c.to.x && c.from.y != c.to.y) {
            // The normal of a (40, 10) direction has a vertical part of 40 / 41.23 = 0.97, so the
            // top vertex lies at about 9.03. The line was not moved to a pixel boundary first.
            EXPECT_NEAR(got.min.y, 10.0f - 40.0f / std::hypot(40.0f, 10.0f), 0.01f);  // one pixel along the normal
            continue;
        }
        expect_near(got, c.want, "rule");
    }
}

TEST_F(Tessellation, StrokesReachTheirOuterBoundsPlusTheFringe) {
    const Rect r{{50, 50}, {150, 100}};
    for (StrokeKind kind : {StrokeKind::inside, StrokeKind::centred, StrokeKind::outside}) {
        for (float ppp : {1.0f, 2.0f}) {
            list.clear();
            painter.rect_stroke(r, {}, {3.0f, Color32::black()}, kind);
            run(ppp);
            // The bounds come in points and are scaled before the fringe is added, because the
            // fringe stays half a pixel at each scale. An edge at 50 points becomes 100 pixels and
            // then 99.5.
            const Rect want = visual_bounds(list[0].shape);
            expect_near(vertex_bounds(), Rect{want.min * ppp, want.max * ppp}.expand(0.5f), "stroke");
        }
    }
}

TEST_F(Tessellation, ShadowIsABoundedFeatheredMesh) {
    for (float blur : {8.0f, 24.0f, 28.0f}) {
        list.clear();
        painter.shadow({{100, 100}, {300, 200}}, CornerRadii::same(12), {0, 8}, blur, 0, Color32::from_black_alpha(96));
        const TessellationStats s = run();
        // At most 11 rings of 4 × 17 points.
        EXPECT_GE(s.vertices, 3u * 12u) << blur;
        EXPECT_LE(s.vertices, 11u * 68u) << blur;
        // The offset moves the rect down by 8 and the blur reaches half its size beyond it. A blur
        // of 24 gives 12 to each side: (88, 96) to (312, 220).
        expect_near(vertex_bounds(), Rect{{100, 108}, {300, 208}}.expand(blur * 0.5f), "shadow reach");
        // The inner ring is solid, the outer one transparent.
        const ImDrawList& dl = tess.draw_list(0);
        // Rings are written from the inside out, so the first vertex carries the full alpha of 96
        // and the last one has faded to 0.
        EXPECT_EQ(dl.VtxBuffer[0].col >> IM_COL32_A_SHIFT, 96u);
        EXPECT_EQ(dl.VtxBuffer.back().col >> IM_COL32_A_SHIFT, 0u);
    }
}

// The shapes go straight into the list instead of through the painter, so the tessellator itself
// must drop them. One total of zero covers them together.
TEST_F(Tessellation, DegenerateShapesGivenDirectlyDrawNothing) {
    const float nan = std::nanf("");
    // Zero width, from 10 to 10: neither the fill nor the 2 wide stroke may leave vertices.
    list.add(kScreen, RectShape{{{10, 10}, {10, 40}}, {}, Color32::black(), {2, Color32::black()}, StrokeKind::inside});
    list.add(kScreen, RectShape{{{nan, 10}, {20, 40}}, {}, Color32::black(), {}, StrokeKind::inside});
    list.add(kScreen, RectShape{{{0, 0}, {nan, nan}}, {4, 4, 4, 4}, Color32::black(), {1, Color32::black()},
                                StrokeKind::outside});
    list.add(kScreen, ShadowShape{{{0, 0}, {0, 0}}, {}, {}, 10, 0, Color32::black()});
    list.add(kScreen, CircleShape{{nan, 0}, 5, Color32::black(), {}});
    list.add(kScreen, NoShape{});
    // The rectangle is sound here, but its clip is empty, so nothing of it could show.
    list.add({{0, 0}, {0, 0}}, RectShape{{{10, 10}, {20, 20}}, {}, Color32::black(), {}, StrokeKind::inside});
    const TessellationStats s = run();
    EXPECT_EQ(s.vertices, 0u);
    EXPECT_EQ(s.indices, 0u);
}

// The input colour is premultiplied, whereas ImGui wants straight alpha. Red 128 at alpha 128
// becomes 255, and 64 becomes 128 after rounding.
TEST_F(Tessellation, ColoursBecomeStraightAlpha) {
    painter.rect_filled({{10, 10}, {50, 50}}, {}, Color32::from_hex(0x80404080));
    run();
    const ImDrawList& dl = tess.draw_list(0);
    // An anti-aliased fill alternates inner (opaque) and outer (transparent) vertices.
    EXPECT_EQ(dl.VtxBuffer[0].col, IM_COL32(255, 128, 128, 128));
    // The outer vertex keeps the full colour and drops only its alpha, so the edge fades out
    // without darkening.
    EXPECT_EQ(dl.VtxBuffer[1].col, IM_COL32(255, 128, 128, 0));
}

TEST_F(Tessellation, PixelsPerPointScaleGeometryAndClips) {
    Painter clipped = painter.with_clip({{5, 5}, {30, 25}});
    clipped.rect_filled({{10, 10}, {20, 20}}, {}, Color32::black());
    run(2.0f);
    expect_near(vertex_bounds(), Rect{{19.5f, 19.5f}, {40.5f, 40.5f}}, "scaled rect");
    const ImDrawCmd& cmd = tess.draw_list(0).CmdBuffer[0];
    // ClipRect holds the minimum in x and y and the maximum in z and w. The clip from (5, 5) to
    // (30, 25) doubles to 10, 10, 60, 50.
    EXPECT_EQ(cmd.ClipRect.x, 10.0f);
    EXPECT_EQ(cmd.ClipRect.y, 10.0f);
    EXPECT_EQ(cmd.ClipRect.z, 60.0f);
    EXPECT_EQ(cmd.ClipRect.w, 50.0f);
}

TEST_F(Tessellation, MeshesKeepTheirTrianglesAndTextures) {
    MeshShape quad{{{{0, 0}, {0, 0}, Color32::black()},
                    {{10, 0}, {1, 0}, Color32::white()},
                    {{10, 10}, {1, 1}, Color32::black()},
                    {{0, 10}, {0, 1}, Color32::white()}},
                   {0, 1, 2, 0, 2, 3},
                   7};
    painter.mesh(quad);
    quad.texture = 0;
    painter.mesh(quad);
    const TessellationStats s = run();
    EXPECT_EQ(s.vertices, 8u);
    EXPECT_EQ(s.indices, 12u);
    const ImDrawList& dl = tess.draw_list(0);
    // The same quad is recorded twice with textures 7 and 0. A draw command carries one texture,
    // so the change must start a second command.
    ASSERT_EQ(dl.CmdBuffer.Size, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dl.CmdBuffer[0].TextureId), 7u);
    EXPECT_EQ(dl.VtxBuffer[2].uv.x, 1.0f);
    // The second quad's first index was 0 and is shifted by the 4 vertices of the first quad.
    EXPECT_EQ(dl.IdxBuffer[6], 4);
}

TEST_F(Tessellation, MeshesBeyondSixteenBitIndicesAreSplit) {
    MeshShape big;
    const int cols = 300, rows = 250;  // 75,300 vertices
    // The <= adds one more row of vertices than there are rows of cells: 251 * 300 = 75,300,
    // beyond the 65,536 that a 16-bit index can address.
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x < cols; ++x)
            big.vertices.push_back({{static_cast<float>(x), static_cast<float>(y)}, {}, Color32::black()});
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x + 1 < cols; ++x) {
            // The top left corner of a cell, which is split into two triangles; adding cols leads
            // to the vertex one row down.
            const auto i = static_cast<std::uint32_t>(y * cols + x);
            big.indices.insert(big.indices.end(), {i, i + 1, i + cols, i + 1, i + cols + 1, i + cols});
        }
    painter.mesh(big);
    const TessellationStats s = run();
    EXPECT_EQ(s.indices, big.indices.size());
    const ImDrawList& dl = tess.draw_list(0);
    // A step of 997 leaves remainder 1 when divided by 6, so successive samples move through the
    // six corners of a cell while spanning the whole list.
    for (int i = 0; i < dl.IdxBuffer.Size; i += 997) {
        const ImDrawVert& v = vertex_of_index(dl, i);
        const std::uint32_t want = big.indices[static_cast<std::size_t>(i)];
        EXPECT_EQ(v.pos.x, big.vertices[want].pos.x) << i;
        EXPECT_EQ(v.pos.y, big.vertices[want].pos.y) << i;
    }
}

TEST_F(Tessellation, TextIsTexturedQuadsAtWholePixels) {
    auto glyphs = std::make_shared<GalleyGlyphs>();
    glyphs->texture = 9;
    glyphs->bounds = {{0, 0}, {12, 10}};
    glyphs->quads = {{{{0, 0}, {5, 10}}, {{0, 0}, {0.5f, 1}}, Color32::black()},
                     {{{6, 0}, {12, 10}}, {{0.5f, 0}, {1, 1}}, Color32::from_hex(0x80404080)}};
    // Opacity multiplies the alpha of the glyph colours: 255 becomes 128 and 128 becomes 64, as
    // the colour checks below expect.
    painter.set_opacity(0.5f);
    painter.text({10.3f, 20.6f}, glyphs);
    const TessellationStats s = run(2.0f);
    EXPECT_EQ(s.vertices, 8u);
    const ImDrawList& dl = tess.draw_list(0);
    EXPECT_EQ(dl.VtxBuffer[0].pos.x, 21.0f);  // 20.6 rounds to 21
    EXPECT_EQ(dl.VtxBuffer[0].pos.y, 41.0f);  // 41.2 rounds to 41
    EXPECT_EQ(dl.VtxBuffer[0].col, IM_COL32(0, 0, 0, 128));
    // Vertex 4 is the first corner of the second glyph, as each quad has four vertices of its own.
    EXPECT_EQ(dl.VtxBuffer[4].col, IM_COL32(255, 128, 128, 64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dl.CmdBuffer[0].TextureId), 9u);
}

TEST_F(Tessellation, LongTextIsSplitForSixteenBitIndices) {
    auto glyphs = std::make_shared<GalleyGlyphs>();
    const int n = 20000;  // 80,000 vertices
    for (int k = 0; k < n; ++k) {
        const float x = static_cast<float>(k % 400);
        const float y = static_cast<float>(k / 400) * 0.25f;
        glyphs->quads.push_back({{{x, y}, {x + 0.5f, y + 0.25f}}, {}, Color32::black()});
    }
    // 20,000 quads at 400 per row make 50 rows of 0.25, so the text ends at 12.5, inside these
    // bounds.
    glyphs->bounds = {{0, 0}, {400, 13}};
    painter.text({0, 0}, glyphs);
    const TessellationStats s = run();
    EXPECT_EQ(s.vertices, 4u * n);
    const ImDrawList& dl = tess.draw_list(0);
    for (int k = 0; k < n; k += 331) {
        // Each quad has six indices. Quad 401, for example, would sit at x = 1 and y = 0.25; such
        // quarters are exact in a float, so equality can be tested.
        const ImDrawVert& v = vertex_of_index(dl, k * 6);  // the quad's top-left corner
        EXPECT_EQ(v.pos.x, static_cast<float>(k % 400)) << k;
        EXPECT_EQ(v.pos.y, static_cast<float>(k / 400) * 0.25f) << k;
    }
}

TEST_F(Tessellation, OneDrawListPerLayerInOrder) {
    ShapeList second;
    Painter(second, kScreen).circle_filled({50, 50}, 10, Color32::white());
    painter.rect_filled({{0, 0}, {10, 10}}, {}, Color32::black());
    ShapeList empty;
    const ShapeList* lists[] = {&list, &empty, &second};
    ImDrawData& data = tess.tessellate(lists, kViewport, 1.0f);
    ASSERT_EQ(data.CmdListsCount, 2);  // the empty list draws nothing
    EXPECT_EQ(data.CmdLists[0], &tess.draw_list(0));
    // The output skips the empty list, but draw_list() still counts by input position, so the
    // second output entry is number 2.
    EXPECT_EQ(data.CmdLists[1], &tess.draw_list(2));
    EXPECT_EQ(data.TotalVtxCount, tess.draw_list(0).VtxBuffer.Size + tess.draw_list(2).VtxBuffer.Size);
    EXPECT_EQ(data.DisplaySize.x, 400.0f);
}

TEST(TessellationFrames, AWarmFrameAllocatesNothing) {
    // Recording and tessellating the same shapes again reuses every list's storage. Paths
    // and meshes own their points, so they are left out here.
    Context ctx;
    Tessellator tess;
    // Kept outside the frame closure so that its capacity survives from one frame to the next.
    std::vector<const ShapeList*> order;
    const LayerId back{0, WidgetId::from_key("back")}, front{3, WidgetId::from_key("front")};
    auto frame = [&] {
        ctx.run_frame({}, [&](Context& c) {
            Painter p(paint_layers(c).list(back), kScreen);
            for (int i = 0; i < 50; ++i) {
                const float x = static_cast<float>(i) * 7;
                p.rect({{x, 10}, {x + 6, 40}}, {1, 2, 3, 4}, Color32::white(), {1, Color32::black()});
                p.line({x, 50}, {x + 5, 60}, {1.5f, Color32::black()});
                p.cubic_bezier({{{x, 70}, {x + 2, 60}, {x + 4, 80}, {x + 6, 70}}}, false, {}, {1, Color32::black()});
            }
            Painter top(paint_layers(c).list(front), kScreen);
            // The slot is taken before the fill and filled in afterwards, so the shadow keeps its
            // earlier place and is painted beneath the rectangle.
            const ShapeSlot slot = top.add_placeholder();
            top.rect_filled({{100, 100}, {200, 180}}, CornerRadii::same(12), Color32::white());
            top.set(slot, ShadowShape{{{100, 100}, {200, 180}}, {12, 12, 12, 12}, {0, 8}, 24, 0, Color32::from_black_alpha(40)});
        });
        paint_layers(ctx).in_paint_order(order);
        tess.tessellate(order, kViewport, 1.0f);
    };
    // Two frames let the storage grow to its full size before the counter starts; the third one is
    // measured.
    frame();
    frame();
    const velmora::testing::AllocationCounter counter;
    frame();
    EXPECT_EQ(counter.allocations(), 0u);
    // Still two after three frames, so the order is refilled each time and not appended to.
    EXPECT_EQ(order.size(), 2u);
    // Makes sure that the frame really drew something, as an empty one would also pass the
    // allocation check.
    EXPECT_GT(tess.stats().vertices, 1000u);
}

}  // namespace
}  // namespace velmora::gui
