#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"

namespace velmora::gui {

// Corner radii as callers give them: four bytes, top-left, top-right, bottom-left,
// bottom-right, in points.
struct CornerRadii {
    std::uint8_t top_left = 0;
    std::uint8_t top_right = 0;
    std::uint8_t bottom_left = 0;
    std::uint8_t bottom_right = 0;

    static constexpr CornerRadii same(std::uint8_t r) { return {r, r, r, r}; }
    friend constexpr bool operator==(CornerRadii, CornerRadii) = default;
};

// Corner radii of a recorded rectangle, in points, same order, already clamped to half
// the rectangle's shorter side.
struct Corners {
    float top_left = 0.0f;
    float top_right = 0.0f;
    float bottom_left = 0.0f;
    float bottom_right = 0.0f;

    friend constexpr bool operator==(const Corners&, const Corners&) = default;
};

struct Stroke {
    float width = 0.0f;  // points
    Color32 colour;

    constexpr bool is_visible() const { return width > 0.0f && colour.a > 0; }
    friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

// Where a rectangle's outline lies relative to its edge.
enum class StrokeKind : std::uint8_t { inside, centred, outside };

struct RectShape {
    Rect rect;
    Corners corners;
    Color32 fill;
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::inside;
};

struct LineShape {
    Vec2 from;
    Vec2 to;
    Stroke stroke;
};

struct CircleShape {
    Vec2 centre;
    float radius = 0.0f;
    Color32 fill;
    Stroke stroke;  // centred on the circle
};

// An open or closed polyline. The fill is for convex closed paths only: a non-convex
// outline is filled as if it were convex (not promised to look right).
struct PathShape {
    std::vector<Vec2> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};

struct CubicBezierShape {
    std::array<Vec2, 4> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};

struct QuadraticBezierShape {
    std::array<Vec2, 3> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};

// A texture name the renderer knows; 0 is its white texture (untextured shapes).
using TextureId = std::uint64_t;

struct Vertex {
    Vec2 pos;   // points
    Vec2 uv;    // texture coordinates; ignored for texture 0
    Color32 colour;
};

// Indexed triangles with per-vertex colours.
struct MeshShape {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle
    TextureId texture = 0;
};

// A blurred rounded rectangle: `rect` moved by `offset` and grown by `spread` on every
// side (the radii grow with it), then feathered over `blur` points centred on its edge.
struct ShadowShape {
    Rect rect;
    Corners corners;
    Vec2 offset;
    float blur = 0.0f;
    float spread = 0.0f;
    Color32 colour;
};

// One glyph of laid-out text: where it sits relative to the text's origin (points), where
// its pixels are in the glyph texture, and its premultiplied colour.
struct GlyphQuad {
    Rect rect;
    Rect uv;
    Color32 colour;
};

// What laid-out text hands the painter: textured quads in one glyph texture, shared and
// immutable so that a cached layout costs nothing to paint again.
struct GalleyGlyphs {
    TextureId texture = 0;
    Rect bounds;  // relative to the origin
    std::vector<GlyphQuad> quads;
};

struct TextShape {
    Vec2 origin;  // snapped to whole physical pixels when tessellated
    std::shared_ptr<const GalleyGlyphs> glyphs;
    float opacity = 1.0f;  // the painter's opacity, applied to every glyph's colour
};

// A placeholder slot, or a shape the painter dropped: draws nothing.
struct NoShape {};

using Shape = std::variant<NoShape, RectShape, LineShape, CircleShape, PathShape, CubicBezierShape,
                           QuadraticBezierShape, MeshShape, ShadowShape, TextShape>;

enum class ShapeKind : std::uint8_t {
    none, rect, line, circle, path, cubic_bezier, quadratic_bezier, mesh, shadow, text
};

inline ShapeKind kind_of(const Shape& s) { return static_cast<ShapeKind>(s.index()); }

// A recorded shape with the painter's clip rectangle at the time it was added and its
// `visual_bounds`, kept so that culling does not measure the shape again.
struct ClippedShape {
    Rect clip;
    Shape shape;
    Rect bounds;

    ClippedShape(Rect c, Shape s, Rect b) : clip(c), shape(std::move(s)), bounds(b) {}
    template <class T>
    ClippedShape(Rect c, std::in_place_type_t<T> type, T&& s, Rect b) : clip(c), shape(type, std::move(s)), bounds(b) {}
};

// The area a shape's pixels may cover, in points, before clipping and without the
// anti-aliasing fringe: a rectangle stroked outside reaches `width` beyond its edge, a
// centred stroke half of it. Empty for NoShape and for shapes with nothing to draw.
Rect visual_bounds(const Shape& shape);

// Clamps each radius to 0 .. half the shorter side of `rect` (0 for an empty rectangle).
Corners clamp_corners(const Corners& corners, const Rect& rect);
Corners to_corners(CornerRadii radii);

}  // namespace velmora::gui
