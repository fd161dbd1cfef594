/*
 * Works out the rectangle a shape can paint into, with one visitor overload per shape type.
 * Outlines with neither a visible stroke nor a fill give Rect::nothing(), and a visible stroke
 * widens the result by the part of it that lies outside the outline. Paths and curves go through
 * outline_bounds, which gathers their points with bounds_of.
 */
#pragma once

// Visual bounds per shape type, shared by the painter (which knows the type it adds) and
// the variant-wide visual_bounds.

#include <algorithm>
#include <span>

#include "velmora/gui/shape.hpp"

namespace velmora::gui::detail {

// Each point joins as a rectangle of no size; without points the result stays Rect::nothing().
inline Rect bounds_of(std::span<const Vec2> points) {
    Rect r = Rect::nothing();
    for (Vec2 p : points) r = r.union_with({p, p});
    return r;
}

// A filled or stroked outline through `points`; a stroke adds half its width.
inline Rect outline_bounds(std::span<const Vec2> points, Color32 fill, const Stroke& stroke) {
    const bool stroked = stroke.is_visible();
    if (!stroked && fill.a == 0) return Rect::nothing();
    const Rect r = bounds_of(points);
    return stroked ? r.expand(stroke.width * 0.5f) : r;
}

struct BoundsOf {
    Rect operator()(const NoShape&) const { return Rect::nothing(); }
    Rect operator()(const RectShape& s) const {
        const bool stroked = s.stroke.is_visible();
        if (!stroked && s.fill.a == 0) return Rect::nothing();
        if (!stroked || s.stroke_kind == StrokeKind::inside) return s.rect;
        // A stroke of width 4 adds 4 on each side when it lies outside, and 2 when it straddles
        // the edge.
        return s.rect.expand(s.stroke_kind == StrokeKind::outside ? s.stroke.width : s.stroke.width * 0.5f);
    }
    Rect operator()(const LineShape& s) const {
        if (!s.stroke.is_visible()) return Rect::nothing();
        const Vec2 pts[] = {s.from, s.to};
        return bounds_of(pts).expand(s.stroke.width * 0.5f);
    }
    Rect operator()(const CircleShape& s) const {
        const bool stroked = s.stroke.is_visible();
        if (!stroked && s.fill.a == 0) return Rect::nothing();
        // Radius 10 with a stroke of width 2 reaches 11 from the centre, giving a 22 by 22 square.
        const float r = s.radius + (stroked ? s.stroke.width * 0.5f : 0.0f);
        return Rect::from_center_size(s.centre, {2.0f * r, 2.0f * r});
    }
    Rect operator()(const PathShape& s) const {
        // An open path is not filled, so a default colour stands in for its fill and the stroke
        // decides.
        return outline_bounds(s.points, s.closed ? s.fill : Color32{}, s.stroke);
    }
    // The control polygon holds the curve.
    Rect operator()(const CubicBezierShape& s) const {
        return outline_bounds(s.points, s.closed ? s.fill : Color32{}, s.stroke);
    }
    Rect operator()(const QuadraticBezierShape& s) const {
        return outline_bounds(s.points, s.closed ? s.fill : Color32{}, s.stroke);
    }
    Rect operator()(const MeshShape& s) const {
        // Plain locals: a running Rect would round-trip through memory for every vertex.
        Rect r = Rect::nothing();
        // Starting from the edges of Rect::nothing() means a mesh without vertices returns just
        // that.
        float left = r.min.x, top = r.min.y, right = r.max.x, bottom = r.max.y;
        for (const Vertex& v : s.vertices) {
            left = std::min(left, v.pos.x);
            top = std::min(top, v.pos.y);
            right = std::max(right, v.pos.x);
            bottom = std::max(bottom, v.pos.y);
        }
        return {{left, top}, {right, bottom}};
    }
    Rect operator()(const ShadowShape& s) const {
        if (s.colour.a == 0) return Rect::nothing();
        // The blur reaches half its size past the spread: spread 3 and blur 8 expand by 7. A
        // negative blur counts as 0.
        return s.rect.translate(s.offset).expand(s.spread + std::max(s.blur, 0.0f) * 0.5f);
    }
    Rect operator()(const TextShape& s) const {
        if (!s.glyphs) return Rect::nothing();
        return s.glyphs->bounds.translate(s.origin);
    }
};

}  // namespace velmora::gui::detail
