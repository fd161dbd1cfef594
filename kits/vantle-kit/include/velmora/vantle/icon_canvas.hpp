#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::vantle {

// One figure's drawing surface: a 20 × 20 grid of icon units over the largest square
// centred in a rectangle, one colour for every outline and fill. Built per icon and
// dropped after it; it borrows the caller's painter.
class IconCanvas {
public:
    static constexpr float kGrid = 20.0f;
    static constexpr float kStrokeUnits = 1.42f;

    // None when the rectangle has no positive finite side (a NaN extent is ignored).
    static std::optional<IconCanvas> create(gui::Painter& painter, gui::Rect rect, gui::Color32 colour);

    gui::Vec2 origin() const { return origin_; }
    float unit() const { return unit_; }
    float stroke_width() const { return stroke_width_; }
    gui::Color32 colour() const { return colour_; }
    // A point in icon units, in points.
    gui::Vec2 map(gui::Vec2 p) const { return {origin_.x + p.x * unit_, origin_.y + p.y * unit_}; }
    void map_points(std::vector<gui::Vec2>& points) const;

    // Corners replaced by six arc points each (the ends of an open list stay); lists of
    // fewer than 3 points and radii of 0.02 or less come back unchanged.
    static std::vector<gui::Vec2> round_corners(std::span<const gui::Vec2> points, float radius, bool closed);

    void stroke_points(std::span<const gui::Vec2> points, float radius);
    void stroke_closed(std::span<const gui::Vec2> points, float radius);
    void fill_closed(std::span<const gui::Vec2> points, float radius);
    // An open path already in points, with round end dots when the colour is opaque.
    void stroke_path(std::span<const gui::Vec2> points);
    // A capsule of its own width (at least 0.45 points each side), filled.
    void line(float x1, float y1, float x2, float y2, float width);
    void arc(float cx, float cy, float r, float start, float end, std::uint32_t segments);
    void ellipse_arc(float cx, float cy, float rx, float ry, float start, float end, std::uint32_t segments);
    void ellipse(float cx, float cy, float rx, float ry, std::uint32_t segments);
    void bezier(gui::Vec2 p0, gui::Vec2 p1, gui::Vec2 p2, gui::Vec2 p3, std::uint32_t segments);
    void fill_rect(float left, float top, float right, float bottom, float radius);
    void stroke_rect(float left, float top, float right, float bottom, float radius);
    void stroke_rect_inside(float left, float top, float right, float bottom, float radius);
    void dot(float cx, float cy, float radius);
    void ring(float cx, float cy, float radius);

    // The sampling steps of the curves, mapped to points; n as given (the primitives raise
    // it to their minimums first).
    std::vector<gui::Vec2> ellipse_points(float cx, float cy, float rx, float ry, std::uint32_t n) const;
    std::vector<gui::Vec2> ellipse_arc_points(float cx, float cy, float rx, float ry, float start, float end,
                                              std::uint32_t n) const;
    std::vector<gui::Vec2> arc_points(float cx, float cy, float r, float start, float end, std::uint32_t n) const;
    std::vector<gui::Vec2> bezier_points(gui::Vec2 p0, gui::Vec2 p1, gui::Vec2 p2, gui::Vec2 p3,
                                         std::uint32_t n) const;

    // Segment minimums of the sampled primitives.
    static constexpr std::uint32_t kMinArc = 4;
    static constexpr std::uint32_t kMinEllipseArc = 6;
    static constexpr std::uint32_t kMinBezier = 8;
    static constexpr std::uint32_t kMinEllipse = 12;

private:
    IconCanvas(gui::Painter& painter, gui::Vec2 origin, float unit, gui::Color32 colour)
        : painter_(&painter), origin_(origin), stroke_width_(unit * kStrokeUnits), colour_(colour), unit_(unit) {}
    void rect_shape(float left, float top, float right, float bottom, float radius, bool fill, gui::StrokeKind kind);
    void closed_path(std::span<const gui::Vec2> points, float radius, bool fill);
    // The shapes take the point lists over, so each is allocated once.
    void add_path(std::vector<gui::Vec2>&& points, bool closed, gui::Color32 fill, gui::Stroke stroke);
    void stroke_owned(std::vector<gui::Vec2>&& points);

    gui::Painter* painter_;
    gui::Vec2 origin_;
    float stroke_width_;
    gui::Color32 colour_;
    float unit_;
};

}  // namespace velmora::vantle
