#include "velmora/gui/shape.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmora::gui {
namespace {

Rect bounds_of(std::span<const Vec2> points) {
    Rect r = Rect::nothing();
    for (Vec2 p : points) r = r.union_with({p, p});
    return r;
}

float clamp_radius(float r, float limit) { return std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, limit); }

// A filled or stroked outline through `points`; a stroke adds half its width.
Rect outline_bounds(std::span<const Vec2> points, Color32 fill, const Stroke& stroke) {
    const bool stroked = stroke.is_visible();
    if (!stroked && fill.a == 0) return Rect::nothing();
    const Rect r = bounds_of(points);
    return stroked ? r.expand(stroke.width * 0.5f) : r;
}

}  // namespace

Corners to_corners(CornerRadii radii) {
    return {static_cast<float>(radii.top_left), static_cast<float>(radii.top_right),
            static_cast<float>(radii.bottom_left), static_cast<float>(radii.bottom_right)};
}

Corners clamp_corners(const Corners& c, const Rect& rect) {
    const float half = rect.is_positive() ? std::min(rect.width(), rect.height()) * 0.5f : 0.0f;
    return {clamp_radius(c.top_left, half), clamp_radius(c.top_right, half),
            clamp_radius(c.bottom_left, half), clamp_radius(c.bottom_right, half)};
}

Rect visual_bounds(const Shape& shape) {
    struct Visitor {
        Rect operator()(const NoShape&) const { return Rect::nothing(); }
        Rect operator()(const RectShape& s) const {
            const bool stroked = s.stroke.is_visible();
            if (!stroked && s.fill.a == 0) return Rect::nothing();
            if (!stroked || s.stroke_kind == StrokeKind::inside) return s.rect;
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
            const float r = s.radius + (stroked ? s.stroke.width * 0.5f : 0.0f);
            return Rect::from_center_size(s.centre, {2.0f * r, 2.0f * r});
        }
        Rect operator()(const PathShape& s) const {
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
            Rect r = Rect::nothing();
            for (const Vertex& v : s.vertices) r = r.union_with({v.pos, v.pos});
            return r;
        }
        Rect operator()(const ShadowShape& s) const {
            if (s.colour.a == 0) return Rect::nothing();
            return s.rect.translate(s.offset).expand(s.spread + std::max(s.blur, 0.0f) * 0.5f);
        }
        Rect operator()(const TextShape& s) const {
            if (!s.glyphs) return Rect::nothing();
            return s.glyphs->bounds.translate(s.origin);
        }
    };
    return std::visit(Visitor{}, shape);
}

}  // namespace velmora::gui
