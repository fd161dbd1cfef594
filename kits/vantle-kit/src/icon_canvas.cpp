/*
 * Turns icon shapes given in grid units into painter shapes inside a square centred in a target
 * rect. A canvas comes from create, which fixes origin and scale; the drawing calls then map grid
 * points and paint them in the canvas's one colour. Polylines are rounded in grid units before
 * they are mapped, so their radii scale with the icon. The arc, ellipse and Bezier helpers return
 * points that are already mapped, which must not be mapped again.
 */
#include "velmora/vantle/icon_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::vantle {

namespace {

using gui::Vec2;
constexpr float kPi = std::numbers::pi_v<float>;

float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// One rounded corner at v between p and n, or nothing when it stays sharp.
bool round_one(Vec2 p, Vec2 v, Vec2 n, float radius, std::vector<Vec2>& out) {
    const Vec2 a{p.x - v.x, p.y - v.y};
    const Vec2 b{n.x - v.x, n.y - v.y};
    const float la = length(a);
    const float lb = length(b);
    // A neighbour that coincides with the corner gives no direction to divide out, so the corner
    // stays sharp.
    if (la < 1e-4f || lb < 1e-4f) return false;
    const Vec2 ua{a.x / la, a.y / la};
    const Vec2 ub{b.x / lb, b.y / lb};
    const float c = std::clamp(ua.x * ub.x + ua.y * ub.y, -1.0f, 1.0f);
    // Edges within about 5 degrees of a straight line or of folding back on themselves are left as
    // they are; the tangent length below would be tiny or huge there.
    if (std::fabs(c) > 0.996f) return false;
    // h is half the angle between the two edges. The arc touches each edge at d = radius / tan(h)
    // from the corner: for a right angle h is 45 degrees and d equals the radius.
    const float h = std::acos(c) / 2.0f;
    const float t = std::tan(h);
    const float s = std::sin(h);
    if (std::fabs(t) < 1e-4f || std::fabs(s) < 1e-4f) return false;
    float d = radius / t;
    if (!(d <= 0.45f * la)) d = 0.45f * la;  // a NaN tangent length is limited too
    // Neighbouring corners share an edge, so each may use at most 45% of it and their arcs cannot
    // overlap.
    d = std::min(d, 0.45f * lb);
    // The radius is worked out again from the limited d. With radius 2 at a right angle between
    // edges 2 long, d drops to 0.9 and so does r.
    const float r = t * d;
    if (r < 0.03f) return false;
    const Vec2 u{ua.x + ub.x, ua.y + ub.y};
    const float lu = length(u);
    if (lu < 1e-4f) return false;
    // The arc's centre lies on the bisector of the two edges, r / sin(h) away from the corner.
    const Vec2 centre{v.x + u.x / lu * (r / s), v.y + u.y / lu * (r / s)};
    const Vec2 t1{v.x + ua.x * d, v.y + ua.y * d};
    const Vec2 t2{v.x + ub.x * d, v.y + ub.y * d};
    const float alpha = std::atan2(t1.y - centre.y, t1.x - centre.x);
    float beta = std::atan2(t2.y - centre.y, t2.x - centre.x) - alpha;
    // Brings the sweep into -pi to pi so that the arc takes the short way round. From 170 to -170
    // degrees the raw difference is -340, which becomes 20.
    if (beta > kPi) beta -= 2.0f * kPi;
    if (beta < -kPi) beta += 2.0f * kPi;
    // Six points replace the corner, the first and last being the tangent points on the two edges;
    // round_corners reserves six per input point for this.
    for (int k = 0; k <= 5; ++k) {
        const float phi = alpha + beta * static_cast<float>(k) / 5.0f;
        out.push_back({centre.x + r * std::cos(phi), centre.y + r * std::sin(phi)});
    }
    return true;
}

}  // namespace

std::optional<IconCanvas> IconCanvas::create(gui::Painter& painter, gui::Rect rect, gui::Color32 colour) {
    const float w = rect.max.x - rect.min.x;
    const float h = rect.max.y - rect.min.y;
    // A NaN extent leaves a NaN origin: the painter drops what such a canvas adds.
    const float side = std::isnan(w) ? h : std::isnan(h) ? w : std::min(w, h);
    // Empty and inverted rects give a side of zero or less and so no canvas.
    if (!std::isfinite(side) || !(side > 0.0f)) return std::nullopt;
    // Centres the square in the rect: a 40 by 20 rect at zero gives side 20 and origin (10, 0).
    const Vec2 origin{(rect.min.x + rect.max.x) * 0.5f - side * 0.5f, (rect.min.y + rect.max.y) * 0.5f - side * 0.5f};
    return IconCanvas(painter, origin, side / kGrid, colour);
}

void IconCanvas::map_points(std::vector<Vec2>& points) const {
    for (Vec2& p : points) p = map(p);
}

std::vector<Vec2> IconCanvas::round_corners(std::span<const Vec2> points, float radius, bool closed) {
    // The negated test also catches a NaN radius, which returns the points unchanged.
    if (points.size() < 3 || !(radius > 0.02f)) return {points.begin(), points.end()};
    std::vector<Vec2> out;
    out.reserve(points.size() * 6);
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The ends of an open path have one real neighbour and stay put. On a closed path the
        // modulo wraps, and adding n before subtracting 1 keeps index 0 from underflowing.
        const bool end = !closed && (i == 0 || i + 1 == n);
        if (end || !round_one(points[(i + n - 1) % n], points[i], points[(i + 1) % n], radius, out))
            out.push_back(points[i]);
    }
    return out;
}

// Takes points already in painter coordinates: nothing is mapped or rounded here.
void IconCanvas::stroke_path(std::span<const Vec2> points) {
    if (points.size() < 2) return;
    painter_->path(points, false, gui::Color32::transparent(), {stroke_width_, colour_});
    // Discs round off the two ends. With a translucent colour they would blend twice where they
    // overlap the stroke and show as darker spots, so they are left out.
    if (colour_.a != 255) return;
    painter_->circle_filled(points.front(), stroke_width_ * 0.5f, colour_);
    painter_->circle_filled(points.back(), stroke_width_ * 0.5f, colour_);
}

void IconCanvas::add_path(std::vector<Vec2>&& points, bool closed, gui::Color32 fill, gui::Stroke stroke) {
    painter_->add(gui::PathShape{std::move(points), closed, fill, stroke});
}

void IconCanvas::stroke_owned(std::vector<Vec2>&& points) {
    if (points.size() < 2) return;
    // The end points are copied before the move, since the vector can't be read after it.
    const Vec2 first = points.front();
    const Vec2 last = points.back();
    add_path(std::move(points), false, gui::Color32::transparent(), {stroke_width_, colour_});
    if (colour_.a != 255) return;
    painter_->circle_filled(first, stroke_width_ * 0.5f, colour_);
    painter_->circle_filled(last, stroke_width_ * 0.5f, colour_);
}

void IconCanvas::stroke_points(std::span<const Vec2> points, float radius) {
    std::vector<Vec2> p = round_corners(points, radius, false);
    map_points(p);
    stroke_owned(std::move(p));
}

void IconCanvas::closed_path(std::span<const Vec2> points, float radius, bool fill) {
    std::vector<Vec2> p = round_corners(points, radius, true);
    if (p.size() < 3) return;
    map_points(p);
    if (fill) {
        add_path(std::move(p), true, colour_, {});
    } else {
        add_path(std::move(p), true, gui::Color32::transparent(), {stroke_width_, colour_});
    }
}

void IconCanvas::stroke_closed(std::span<const Vec2> points, float radius) { closed_path(points, radius, false); }
void IconCanvas::fill_closed(std::span<const Vec2> points, float radius) { closed_path(points, radius, true); }

void IconCanvas::line(float x1, float y1, float x2, float y2, float width) {
    const Vec2 p1 = map({x1, y1});
    const Vec2 p2 = map({x2, y2});
    // Half the width in painter units, with a floor so that lines in small icons don't fade away.
    const float w = std::max(width * 0.5f * unit_, 0.45f);
    const Vec2 d{p2.x - p1.x, p2.y - p1.y};
    // A line with no length has no direction, so it becomes a dot.
    if (length(d) < 0.001f) {
        painter_->circle_filled(p1, w, colour_);
        return;
    }
    const float theta = std::atan2(d.y, d.x);
    std::vector<Vec2> capsule;
    capsule.reserve(14);
    // The line is one filled outline of 14 points, so a translucent colour has no overlaps. This
    // half circle goes round p2 from theta - 90 to theta + 90 degrees in steps of 30, and the next
    // loop carries on round p1 from theta + 90 to theta + 270.
    for (int k = 0; k <= 6; ++k) {
        const float phi = theta - kPi / 2.0f + static_cast<float>(k) * kPi / 6.0f;
        capsule.push_back({p2.x + w * std::cos(phi), p2.y + w * std::sin(phi)});
    }
    for (int k = 0; k <= 6; ++k) {
        const float phi = theta + kPi / 2.0f + static_cast<float>(k) * kPi / 6.0f;
        capsule.push_back({p1.x + w * std::cos(phi), p1.y + w * std::sin(phi)});
    }
    add_path(std::move(capsule), true, colour_, {});
}

std::vector<Vec2> IconCanvas::ellipse_arc_points(float cx, float cy, float rx, float ry, float start, float end,
                                                 std::uint32_t n) const {
    std::vector<Vec2> out;
    // n counts segments, giving n + 1 points; zero would divide by zero below.
    if (n == 0) return out;
    out.reserve(n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        // Blending the two angles hits start and end exactly at t = 0 and t = 1, so joined strokes
        // meet.
        const float phi = t * end + (1.0f - t) * start;
        out.push_back(map({cx + std::cos(phi) * rx, cy + std::sin(phi) * ry}));
    }
    return out;
}

std::vector<Vec2> IconCanvas::arc_points(float cx, float cy, float r, float start, float end, std::uint32_t n) const {
    return ellipse_arc_points(cx, cy, r, r, start, end, n);
}

std::vector<Vec2> IconCanvas::ellipse_points(float cx, float cy, float rx, float ry, std::uint32_t n) const {
    std::vector<Vec2> out;
    out.reserve(n);
    // Stops short of the full turn, because the closed path adds the last edge itself and a
    // repeated first point would be a zero-length one.
    for (std::uint32_t i = 0; i < n; ++i) {
        const float phi = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
        out.push_back(map({cx + std::cos(phi) * rx, cy + std::sin(phi) * ry}));
    }
    return out;
}

std::vector<Vec2> IconCanvas::bezier_points(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, std::uint32_t n) const {
    std::vector<Vec2> out;
    if (n == 0) return out;
    out.reserve(n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float u = 1.0f - t;
        // The four weights sum to 1, so the curve starts on p0 and ends on p3; halfway they are
        // 0.125, 0.375, 0.375 and 0.125.
        const float b0 = u * u * u;
        const float b1 = 3.0f * u * u * t;
        const float b2 = 3.0f * u * t * t;
        const float b3 = t * t * t;
        out.push_back(map({b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y}));
    }
    return out;
}

void IconCanvas::arc(float cx, float cy, float r, float start, float end, std::uint32_t segments) {
    stroke_owned(arc_points(cx, cy, r, start, end, std::max(segments, kMinArc)));
}

void IconCanvas::ellipse_arc(float cx, float cy, float rx, float ry, float start, float end, std::uint32_t segments) {
    stroke_owned(ellipse_arc_points(cx, cy, rx, ry, start, end, std::max(segments, kMinEllipseArc)));
}

void IconCanvas::ellipse(float cx, float cy, float rx, float ry, std::uint32_t segments) {
    add_path(ellipse_points(cx, cy, rx, ry, std::max(segments, kMinEllipse)), true, gui::Color32::transparent(),
             {stroke_width_, colour_});
}

void IconCanvas::bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, std::uint32_t segments) {
    stroke_owned(bezier_points(p0, p1, p2, p3, std::max(segments, kMinBezier)));
}

void IconCanvas::rect_shape(float left, float top, float right, float bottom, float radius, bool fill,
                            gui::StrokeKind kind) {
    const Vec2 a = map({left, top});
    const Vec2 b = map({right, bottom});
    const float r = std::round(unit_ * radius);
    // Corner radii are whole bytes here. NaN and out-of-range values are dealt with before the
    // cast, which would be undefined for them; a scaled radius of 2.4 becomes 2.
    const auto byte = static_cast<std::uint8_t>(std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, 127.0f));
    const gui::Rect rect{a, b};
    if (fill) {
        painter_->rect_filled(rect, gui::CornerRadii::same(byte), colour_);
    } else {
        painter_->rect(rect, gui::CornerRadii::same(byte), gui::Color32::transparent(), {stroke_width_, colour_}, kind);
    }
}

void IconCanvas::fill_rect(float left, float top, float right, float bottom, float radius) {
    // The stroke kind has no effect on a fill.
    rect_shape(left, top, right, bottom, radius, true, gui::StrokeKind::inside);
}
void IconCanvas::stroke_rect(float left, float top, float right, float bottom, float radius) {
    rect_shape(left, top, right, bottom, radius, false, gui::StrokeKind::centred);
}
void IconCanvas::stroke_rect_inside(float left, float top, float right, float bottom, float radius) {
    rect_shape(left, top, right, bottom, radius, false, gui::StrokeKind::inside);
}

void IconCanvas::dot(float cx, float cy, float radius) {
    // The floor keeps small dots visible when the icon is tiny.
    painter_->circle_filled(map({cx, cy}), std::max(radius * unit_, 0.75f), colour_);
}

void IconCanvas::ring(float cx, float cy, float radius) {
    painter_->circle_stroke(map({cx, cy}), radius * unit_, {stroke_width_, colour_});
}

}  // namespace velmora::vantle
