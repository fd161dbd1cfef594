/*
 * Turns lists of shapes measured in points into ImGui draw lists measured in pixels, and gathers
 * these in one ImDrawData. For each shape list, tessellate resets a draw list of its own, skips
 * shapes that cannot be seen, sets the clip rectangle and passes the shape to the method for its
 * type, which writes the vertices. The draw lists share the scale, viewport clip and white texture
 * held in State, so set_white_texture has to run before the tessellate call that should use it.
 * The returned data points into State and is overwritten by the next call.
 */
#include "velmora/gui/tessellator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace velmora::gui {
namespace {

constexpr float kPi = 3.14159265358979f;

ImVec2 im(Vec2 p, float scale) { return {p.x * scale, p.y * scale}; }
ImVec2 im(Vec2 p) { return {p.x, p.y}; }

ImTextureID texture_handle(TextureId id) {
    // ImTextureID is a pointer type here, so the numeric id is carried as a pointer value and is
    // not dereferenced.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
}

std::uint8_t alpha_byte(float a) {
    // The negated comparison also catches NaN, which would be undefined to cast to an integer.
    if (!(a > 0.0f)) return 0;
    if (a >= 255.0f) return 255;
    return static_cast<std::uint8_t>(std::round(a));
}

// Corner radii below half a pixel draw a sharp corner, as ImGui's own rectangles do.
constexpr float kSharpRadius = 0.5f;

float smoothstep(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

Corners scaled(const Corners& c, float k) {
    return {c.top_left * k, c.top_right * k, c.bottom_left * k, c.bottom_right * k};
}

// Each radius grown by d (shrunk when negative), not below 0. A sharp corner stays sharp
// when grown: a rectangle's outline offset outwards keeps its corners.
Corners offset_corners(const Corners& c, float d, bool keep_sharp) {
    // A radius of 6 with d = -2 becomes 4, and a radius of 1 becomes 0. A radius of 0 with d = 3
    // stays 0 with keep_sharp and becomes 3 without it.
    auto one = [&](float r) {
        if (keep_sharp && r < kSharpRadius) return 0.0f;
        return std::max(r + d, 0.0f);
    };
    return {one(c.top_left), one(c.top_right), one(c.bottom_left), one(c.bottom_right)};
}

}  // namespace

// Color32 is premultiplied while ImGui's usual blending expects straight alpha, so the colour is
// converted before it is packed.
std::uint32_t straight_colour(Color32 c) {
    const auto s = c.to_unmultiplied();
    return IM_COL32(s[0], s[1], s[2], s[3]);
}

// Each ImDrawList keeps a pointer to `shared`, so a State must stay at one address once lists
// exist; Tessellator holds it through a unique_ptr. The lists are separate allocations too, so the
// pointers in `used` survive growth of `lists`.
struct Tessellator::State {
    ImDrawListSharedData shared;
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> used;  // lists with something to draw, for the draw data
    // Number of lists the last tessellate call covered. `lists` can be longer, because lists from
    // a bigger frame are kept for reuse.
    std::size_t list_count = 0;
    ImDrawData data;
    ImTextureID white_texture = nullptr;
    ImVec2 white_uv{0.0f, 0.0f};
    // Outline points in pixels, filled by path and curve and read by outline; kept as a member to
    // reuse its memory.
    std::vector<ImVec2> scratch;
    std::vector<ImVec2> unit_circle;  // the shadow's corner directions
    float scale = 1.0f;
    // In pixels, as min x, min y, max x, max y.
    ImVec4 viewport_clip;

    State() {
        // Also fills the table of segment counts that automatic circles and
        // _CalcCircleAutoSegmentCount read, so it has to run before anything round is drawn.
        shared.SetCircleTessellationMaxError(0.30f);
        shared.CurveTessellationTol = 1.25f;
        // AllowVtxOffset lets PrimReserve start a new vertex offset when 16-bit indices run out.
        // The batches in mesh and text depend on it.
        shared.InitialFlags =
            ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
        shared.TexUvWhitePixel = white_uv;
    }

    ImDrawList& list_at(std::size_t i) {
        while (lists.size() <= i) lists.push_back(std::make_unique<ImDrawList>(&shared));
        return *lists[i];
    }

    void begin(ImDrawList& dl) const {
        // The reset empties the buffers but keeps their memory. The two pushes below form the
        // bottom of the clip and texture stacks: set_clip replaces the first, and textured shapes
        // push and pop above the second.
        dl._ResetForNewFrame();
        dl.PushClipRect({viewport_clip.x, viewport_clip.y}, {viewport_clip.z, viewport_clip.w}, false);
        dl.PushTextureID(white_texture);
    }

    // Sets the list's clip rectangle to `clip` (points) within the viewport; false when
    // nothing inside it is visible.
    bool set_clip(ImDrawList& dl, const Rect& clip) const {
        ImVec4 c{std::max(clip.min.x * scale, viewport_clip.x), std::max(clip.min.y * scale, viewport_clip.y),
                 std::min(clip.max.x * scale, viewport_clip.z), std::min(clip.max.y * scale, viewport_clip.w)};
        // Written so that a NaN coordinate also counts as not visible.
        if (!(c.z > c.x && c.w > c.y)) return false;
        const ImVec4& now = dl._ClipRectStack.back();
        // An unchanged clip lets neighbouring shapes share a draw command. The old rectangle is
        // popped before the new one is pushed, so the stack stays one deep.
        if (now.x != c.x || now.y != c.y || now.z != c.z || now.w != c.w) {
            dl.PopClipRect();
            dl.PushClipRect({c.x, c.y}, {c.z, c.w}, false);
        }
        return true;
    }

    void path_rounded_rect(ImDrawList& dl, ImVec2 a, ImVec2 b, const Corners& r) const {
        // Angles are in twelfths of a turn with y pointing down: 0 is right, 3 down, 6 left and 9
        // up. The corners go clockwise from the top left, the order ImGui needs to put the
        // anti-aliasing fringe on the outside. The points stay in the list's path until the caller
        // fills or strokes it.
        if (r.top_left >= kSharpRadius) dl.PathArcToFast({a.x + r.top_left, a.y + r.top_left}, r.top_left, 6, 9);
        else dl.PathLineTo(a);
        if (r.top_right >= kSharpRadius) dl.PathArcToFast({b.x - r.top_right, a.y + r.top_right}, r.top_right, 9, 12);
        else dl.PathLineTo({b.x, a.y});
        if (r.bottom_right >= kSharpRadius)
            dl.PathArcToFast({b.x - r.bottom_right, b.y - r.bottom_right}, r.bottom_right, 0, 3);
        else dl.PathLineTo(b);
        if (r.bottom_left >= kSharpRadius)
            dl.PathArcToFast({a.x + r.bottom_left, b.y - r.bottom_left}, r.bottom_left, 3, 6);
        else dl.PathLineTo({a.x, b.y});
    }

    void fill_rounded(ImDrawList& dl, Rect px, const Corners& r, ImU32 col) const {
        if (!px.is_positive()) return;
        path_rounded_rect(dl, im(px.min), im(px.max), clamp_corners(r, px));
        dl.PathFillConvex(col);
    }

    void rect(ImDrawList& dl, const RectShape& s) const {
        const Rect px{s.rect.min * scale, s.rect.max * scale};
        const Corners r = scaled(s.corners, scale);
        if (s.fill.a > 0 && px.is_positive()) {
            // A painter's radii are clamped already; a shape added to a list directly may not be.
            const float most = std::max({r.top_left, r.top_right, r.bottom_left, r.bottom_right});
            // If twice the largest radius fits the shorter side, no two corners can overlap and
            // clamping is skipped. A radius of 6 in a 10 by 20 rectangle gives 12 > 10, so it is
            // clamped.
            const bool fits = 2.0f * most <= std::min(px.width(), px.height());
            path_rounded_rect(dl, im(px.min), im(px.max), fits ? r : clamp_corners(r, px));
            dl.PathFillConvex(straight_colour(s.fill));
        }
        if (!s.stroke.is_visible()) return;
        const float w = s.stroke.width * scale;
        const ImU32 col = straight_colour(s.stroke.colour);
        float d = 0.0f;  // how far the stroke's centre line lies outside the edge
        // ImGui strokes evenly to both sides of a path, so the path itself is moved. An inside
        // stroke 4 pixels wide gives d = -2 and covers the band from the edge to 4 pixels within.
        switch (s.stroke_kind) {
            case StrokeKind::inside: d = -0.5f * w; break;
            case StrokeKind::centred: d = 0.0f; break;
            case StrokeKind::outside: d = 0.5f * w; break;
        }
        const Rect centre = px.expand(d);
        // A 6 by 20 rectangle with an inside stroke of 8 has d = -4, which leaves a centre line of
        // width -2. The fill below then expands by -4 + 4 = 0 and covers the whole rectangle.
        if (!centre.is_positive()) {
            // The stroke covers the whole inside: paint that area solid.
            fill_rounded(dl, px.expand(d + 0.5f * w), offset_corners(r, d + 0.5f * w, true), col);
            return;
        }
        // The radii change by the same d as the edges, so the stroke's arcs keep the same centres
        // as the corners of the fill.
        path_rounded_rect(dl, im(centre.min), im(centre.max), clamp_corners(offset_corners(r, d, true), centre));
        dl.PathStroke(col, ImDrawFlags_Closed, w);
    }

    void line(ImDrawList& dl, const LineShape& s) const {
        ImVec2 a = im(s.from, scale), b = im(s.to, scale);
        const float w = s.stroke.width * scale;
        // A horizontal or vertical line of a whole number of pixels is moved (by at most
        // half a pixel) so that its edges fall on pixel boundaries: a one-pixel rule drawn
        // at a whole coordinate would otherwise cover two rows at half strength.
        const float whole = std::round(w);
        if (whole >= 1.0f && std::fabs(w - whole) < 0.01f) {
            // An odd width is centred on the middle of a pixel, an even one on a boundary. Width 1
            // at y = 10 moves to 10.5 and covers 10 to 11; width 2 at 10.3 moves to 10 and covers
            // 9 to 11.
            auto snap = [&](float v) {
                return std::fmod(whole, 2.0f) == 1.0f ? std::floor(v) + 0.5f : std::round(v);
            };
            // Only the coordinate across the line is snapped, so its length is kept. Slanted lines
            // are left alone, since moving their ends separately would change the angle.
            if (a.y == b.y) a.y = b.y = snap(a.y);
            else if (a.x == b.x) a.x = b.x = snap(a.x);
        }
        dl.PathLineTo(a);
        dl.PathLineTo(b);
        dl.PathStroke(straight_colour(s.stroke.colour), ImDrawFlags_None, w);
    }

    void circle(ImDrawList& dl, const CircleShape& s) const {
        const ImVec2 c = im(s.centre, scale);
        const float r = s.radius * scale;
        // A segment count of 0 lets ImGui choose one from the radius and the error limit set in
        // State().
        if (s.fill.a > 0) dl.AddCircleFilled(c, r, straight_colour(s.fill), 0);
        if (s.stroke.is_visible()) dl.AddCircle(c, r, straight_colour(s.stroke.colour), 0, s.stroke.width * scale);
    }

    // Fills (when closed) and strokes the outline now in `scratch`.
    void outline(ImDrawList& dl, bool closed, Color32 fill, const Stroke& stroke) const {
        const int n = static_cast<int>(scratch.size());
        // The fill expects a convex outline with its points in clockwise order. An open outline is
        // stroked but not filled.
        if (closed && fill.a > 0 && n >= 3) dl.AddConvexPolyFilled(scratch.data(), n, straight_colour(fill));
        if (stroke.is_visible() && n >= 2)
            dl.AddPolyline(scratch.data(), n, straight_colour(stroke.colour), closed ? ImDrawFlags_Closed : 0,
                           stroke.width * scale);
    }

    void path(ImDrawList& dl, const PathShape& s) {
        scratch.clear();
        for (Vec2 p : s.points) scratch.push_back(im(p, scale));
        outline(dl, s.closed, s.fill, s.stroke);
    }

    // ImGui flattens the curve into the list's path, and the points are then copied to `scratch`.
    // Filling or stroking the path directly would clear it, leaving nothing for the second of the
    // two steps.
    template <class Curve, class Emit>
    void curve(ImDrawList& dl, const Curve& s, Emit emit) {
        dl.PathClear();
        dl.PathLineTo(im(s.points[0], scale));
        // ImGui's curve calls continue from the last point of the path, so points[0] has to be
        // there already.
        emit();
        scratch.assign(dl._Path.Data, dl._Path.Data + dl._Path.Size);
        dl.PathClear();
        outline(dl, s.closed, s.fill, s.stroke);
    }

    void mesh(ImDrawList& dl, const MeshShape& s) const {
        // Texture 0 means a mesh of plain colours: its vertices sample the white pixel and the
        // current texture stays in place.
        const bool textured = s.texture != 0;
        if (textured) dl.PushTextureID(texture_handle(s.texture));
        auto put = [&](const Vertex& v) {
            dl._VtxWritePtr->pos = im(v.pos, scale);
            dl._VtxWritePtr->uv = textured ? im(v.uv) : white_uv;
            dl._VtxWritePtr->col = straight_colour(v.colour);
            ++dl._VtxWritePtr;
        };
        const std::size_t nv = s.vertices.size();
        if (nv < 0xFFFF) {
            const auto ni = static_cast<int>(s.indices.size());
            dl.PrimReserve(ni, static_cast<int>(nv));
            // Read after PrimReserve, which may begin a new vertex offset and set the running
            // index back to 0.
            const auto base = dl._VtxCurrentIdx;
            for (const Vertex& v : s.vertices) put(v);
            for (std::uint32_t i : s.indices) *dl._IdxWritePtr++ = static_cast<ImDrawIdx>(base + i);
            // PrimReserve does not advance the running index. Without this step the next shape's
            // indices would point at these vertices.
            dl._VtxCurrentIdx += static_cast<unsigned>(nv);
        } else {
            // Too many vertices for 16-bit indices: emit the triangles unshared, in batches.
            constexpr std::size_t kBatch = 0xFFFF / 3 * 3;
            // The batch size of 65535 divides by 3, so no triangle is split. 90000 indices go out
            // as 65535 and then 24465, with one vertex for each index.
            for (std::size_t start = 0; start < s.indices.size(); start += kBatch) {
                const std::size_t n = std::min(kBatch, s.indices.size() - start);
                dl.PrimReserve(static_cast<int>(n), static_cast<int>(n));
                const auto base = dl._VtxCurrentIdx;
                for (std::size_t k = 0; k < n; ++k) {
                    put(s.vertices[s.indices[start + k]]);
                    *dl._IdxWritePtr++ = static_cast<ImDrawIdx>(base + k);
                }
                dl._VtxCurrentIdx += static_cast<unsigned>(n);
            }
        }
        if (textured) dl.PopTextureID();
    }

    // The feathered shadow: the outline of the grown rectangle sampled as rings at even
    // distances across the blur width, alpha falling from the colour's alpha at the inner
    // ring to 0 at the outer one along a smoothstep; the inner ring is filled solid.
    void shadow(ImDrawList& dl, const ShadowShape& s) {
        // Offset and spread are in points, so they are applied before scaling. A negative spread
        // can leave nothing, and then no shadow is drawn.
        const Rect grown = s.rect.translate(s.offset).expand(s.spread);
        const Rect px{grown.min * scale, grown.max * scale};
        if (!px.is_positive()) return;
        const Corners r = clamp_corners(offset_corners(scaled(s.corners, scale), s.spread * scale, false), px);
        const auto straight = s.colour.to_unmultiplied();
        const float blur = s.blur * scale;
        // Less than a pixel of blur leaves no room for a fade, so the shadow becomes a plain
        // filled shape.
        if (blur < 1.0f) {
            fill_rounded(dl, px, r, straight_colour(s.colour));
            return;
        }
        const float half = blur * 0.5f;
        const float shorter = std::min(px.width(), px.height());
        // A rectangle narrower than the blur never reaches full strength at its centre.
        const float inner = std::min(half, shorter * 0.5f);
        const float peak = static_cast<float>(straight[3]) * std::min(1.0f, shorter / blur);
        const float max_r = std::max({r.top_left, r.top_right, r.bottom_left, r.bottom_right}) + half;
        // A quarter of a full circle's segments, rounded up, taken for the outermost and largest
        // ring. All rings use this count, so point i of one ring can be joined to point i of the
        // next.
        const int per_corner = std::clamp((dl._CalcCircleAutoSegmentCount(max_r) + 3) / 4, 2, 16);
        const int steps = std::clamp(static_cast<int>(std::ceil(blur / 3.0f)), 2, 10);
        const int ring = 4 * (per_corner + 1);
        const int rings = steps + 1;
        const int vtx = ring * rings;
        // These counts must match exactly what is written below. With 4 segments per corner and 7
        // steps, a ring has 20 points, which gives 8 * 20 = 160 vertices and 18 * 3 + 7 * 20 * 6 =
        // 894 indices.
        const int idx = (ring - 2) * 3 + steps * ring * 6;
        dl.PrimReserve(idx, vtx);
        const auto base = dl._VtxCurrentIdx;
        const float centres[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};  // tl, tr, br, bl inward
        // With y pointing down, the arcs start at left, up, right and down, and each makes a
        // quarter turn clockwise. The corner order matches `centres`.
        const float start_angle[4] = {kPi, 1.5f * kPi, 0.0f, 0.5f * kPi};
        // Every ring samples the same angles.
        unit_circle.clear();
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j <= per_corner; ++j) {
                const float a = start_angle[c] + 0.5f * kPi * static_cast<float>(j) / static_cast<float>(per_corner);
                unit_circle.push_back({std::cos(a), std::sin(a)});
            }
        for (int k = 0; k < rings; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(steps);
            // Runs from -inner at the first ring to +half at the last, so from -5 to 15 in the
            // example above.
            const float d = -inner + t * (inner + half);
            const Rect edge = px.expand(d);
            const Corners rc = offset_corners(r, d, false);
            const float radius[4] = {rc.top_left, rc.top_right, rc.bottom_right, rc.bottom_left};
            const ImVec2 corner[4] = {{edge.min.x, edge.min.y}, {edge.max.x, edge.min.y},
                                      {edge.max.x, edge.max.y}, {edge.min.x, edge.max.y}};
            const ImU32 col = IM_COL32(straight[0], straight[1], straight[2], alpha_byte(peak * (1.0f - smoothstep(t))));
            for (int c = 0; c < 4; ++c) {
                // The innermost ring can shrink to a line or a point. Limiting the radius to half
                // its shorter side keeps the arcs from crossing, and points that coincide are
                // still written so that each ring has the same number.
                const float rad = std::min(radius[c], std::max(0.0f, std::min(edge.width(), edge.height()) * 0.5f));
                const ImVec2 centre{corner[c].x + centres[c][0] * rad, corner[c].y + centres[c][1] * rad};
                for (int j = 0; j <= per_corner; ++j) {
                    const ImVec2 u = unit_circle[static_cast<std::size_t>(c * (per_corner + 1) + j)];
                    dl._VtxWritePtr->pos = {centre.x + u.x * rad, centre.y + u.y * rad};
                    dl._VtxWritePtr->uv = white_uv;
                    dl._VtxWritePtr->col = col;
                    ++dl._VtxWritePtr;
                }
            }
        }
        auto index = [&](int i) { *dl._IdxWritePtr++ = static_cast<ImDrawIdx>(base + static_cast<unsigned>(i)); };
        // A triangle fan from point 0 covers the inner ring, which works because a rounded
        // rectangle is convex.
        for (int i = 1; i + 1 < ring; ++i) {
            index(0);
            index(i);
            index(i + 1);
        }
        for (int k = 0; k < steps; ++k) {
            for (int i = 0; i < ring; ++i) {
                // Ring k starts at vertex k * ring, and the modulo joins its last point back to
                // its first.
                const int a0 = k * ring + i, a1 = k * ring + (i + 1) % ring;
                const int b0 = a0 + ring, b1 = a1 + ring;
                index(a0); index(b0); index(b1);
                index(a0); index(b1); index(a1);
            }
        }
        dl._VtxCurrentIdx += static_cast<unsigned>(vtx);
    }

    void text(ImDrawList& dl, const TextShape& s) const {
        const GalleyGlyphs& g = *s.glyphs;
        const bool textured = g.texture != 0;
        if (textured) dl.PushTextureID(texture_handle(g.texture));
        // Only the origin is rounded to whole pixels; the glyph quads keep their own offsets from
        // it.
        const ImVec2 o{std::round(s.origin.x * scale), std::round(s.origin.y * scale)};
        // Reserved in batches that 16-bit indices can address.
        constexpr std::size_t kBatch = 0xFFFF / 4;
        for (std::size_t i = 0; i < g.quads.size(); ++i) {
            // A batch holds 16383 quads, or 65532 vertices. 20000 quads are reserved as 16383 and
            // then 3617.
            if (i % kBatch == 0) {
                const auto n = static_cast<int>(std::min(kBatch, g.quads.size() - i));
                dl.PrimReserve(n * 6, n * 4);
            }
            const GlyphQuad& q = g.quads[i];
            const ImVec2 a{o.x + q.rect.min.x * scale, o.y + q.rect.min.y * scale};
            const ImVec2 b{o.x + q.rect.max.x * scale, o.y + q.rect.max.y * scale};
            const ImVec2 uv_a = textured ? im(q.uv.min) : white_uv;
            const ImVec2 uv_b = textured ? im(q.uv.max) : white_uv;
            // PrimRectUV advances the write pointers and the running index itself, so unlike mesh
            // and shadow nothing is added afterwards. Opacity scales the premultiplied colour
            // before it is made straight.
            dl.PrimRectUV(a, b, uv_a, uv_b, straight_colour(q.colour.scaled(s.opacity)));
        }
        if (textured) dl.PopTextureID();
    }

    void shape(ImDrawList& dl, const Shape& s) {
        struct Visitor {
            State& st;
            ImDrawList& dl;
            void operator()(const NoShape&) const {}
            void operator()(const RectShape& v) const { st.rect(dl, v); }
            void operator()(const LineShape& v) const { st.line(dl, v); }
            void operator()(const CircleShape& v) const { st.circle(dl, v); }
            void operator()(const PathShape& v) const { st.path(dl, v); }
            void operator()(const CubicBezierShape& v) const {
                st.curve(dl, v, [&] {
                    dl.PathBezierCubicCurveTo(im(v.points[1], st.scale), im(v.points[2], st.scale),
                                              im(v.points[3], st.scale), 0);
                });
            }
            void operator()(const QuadraticBezierShape& v) const {
                st.curve(dl, v, [&] {
                    dl.PathBezierQuadraticCurveTo(im(v.points[1], st.scale), im(v.points[2], st.scale), 0);
                });
            }
            void operator()(const MeshShape& v) const { st.mesh(dl, v); }
            void operator()(const ShadowShape& v) const { st.shadow(dl, v); }
            void operator()(const TextShape& v) const { st.text(dl, v); }
        };
        // std::visit needs an overload for each alternative of Shape, so a new shape type needs an
        // operator() in Visitor.
        std::visit(Visitor{*this, dl}, s);
    }

    void list(ImDrawList& dl, const ShapeList& shapes) {
        begin(dl);
        for (const ClippedShape& cs : shapes.shapes()) {
            const Rect& b = cs.bounds;
            // Keeps infinite and NaN bounds away from the vertex calculations.
            if (b.is_empty() || !b.is_finite()) continue;
            // The fringe reaches half a pixel beyond the outline.
            if (!b.expand(1.0f / scale).intersects(cs.clip)) continue;
            if (!set_clip(dl, cs.clip)) continue;
            shape(dl, cs.shape);
        }
        // Removes a last draw command that holds no elements, such as the one begin leaves when no
        // shape was drawn.
        dl._PopUnusedDrawCmd();
    }
};

Tessellator::Tessellator() : state_(std::make_unique<State>()) {}
Tessellator::~Tessellator() = default;

void Tessellator::set_white_texture(TextureId texture, Vec2 white_uv) {
    state_->white_texture = texture_handle(texture);
    state_->white_uv = im(white_uv);
    // Kept equal to white_uv: ImGui's own primitives read this copy, while the vertices written
    // here use the other.
    state_->shared.TexUvWhitePixel = state_->white_uv;
}

ImDrawData& Tessellator::tessellate(std::span<const ShapeList* const> lists, Vec2 viewport_px, float pixels_per_point) {
    State& s = *state_;
    // A zero, negative, NaN or infinite scale is replaced by 1, which also keeps the division in
    // list() valid.
    s.scale = pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
    const float w = std::max(viewport_px.x, 0.0f), h = std::max(viewport_px.y, 0.0f);
    s.viewport_clip = {0.0f, 0.0f, w, h};
    s.used.clear();
    s.list_count = lists.size();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ImDrawList& dl = s.list_at(i);
        // A null entry still resets its draw list, so index i keeps meaning lists[i] and no shapes
        // of an earlier frame remain there.
        if (lists[i]) s.list(dl, *lists[i]);
        else {
            s.begin(dl);
            dl._PopUnusedDrawCmd();
        }
        if (dl.VtxBuffer.Size > 0) s.used.push_back(&dl);
    }
    ImDrawData& d = s.data;
    d.Clear();
    d.Valid = true;
    // Points into the storage of `used`, so it is set after the loop that may still reallocate it,
    // and `used` must not change until the data has been drawn.
    d.CmdLists = s.used.data();
    d.CmdListsCount = static_cast<int>(s.used.size());
    for (ImDrawList* dl : s.used) {
        d.TotalVtxCount += dl->VtxBuffer.Size;
        d.TotalIdxCount += dl->IdxBuffer.Size;
    }
    d.DisplayPos = {0.0f, 0.0f};
    d.DisplaySize = {w, h};
    // Positions and DisplaySize are in pixels already, so the renderer must not scale them again.
    d.FramebufferScale = {1.0f, 1.0f};
    return d;
}

ImDrawData& Tessellator::tessellate(const ShapeList& list, Vec2 viewport_px, float pixels_per_point) {
    const ShapeList* one[] = {&list};
    return tessellate(one, viewport_px, pixels_per_point);
}

TessellationStats Tessellator::stats() const {
    TessellationStats out;
    // Stops at list_count because later lists may still hold the contents of an earlier frame.
    for (std::size_t i = 0; i < state_->list_count; ++i) {
        const ImDrawList& dl = *state_->lists[i];
        out.vertices += static_cast<std::size_t>(dl.VtxBuffer.Size);
        out.indices += static_cast<std::size_t>(dl.IdxBuffer.Size);
        for (const ImDrawCmd& c : dl.CmdBuffer)
            if (c.ElemCount > 0) ++out.draw_commands;
    }
    return out;
}

// Creates the list if i is beyond those made so far. An index past the last call's count can give
// an empty list or one from an earlier frame.
ImDrawList& Tessellator::draw_list(std::size_t i) { return state_->list_at(i); }

}  // namespace velmora::gui
