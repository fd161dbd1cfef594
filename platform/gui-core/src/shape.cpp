/*
 * Converts and limits corner radii, and finds the visual bounds of a Shape by visiting it with
 * detail::BoundsOf.
 */
#include "velmora/gui/shape.hpp"

#include "shape_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmora::gui {
namespace {

// std::clamp would let a NaN through, so it becomes 0 first.
float clamp_radius(float r, float limit) { return std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, limit); }

}  // namespace

Corners to_corners(CornerRadii radii) {
    return {static_cast<float>(radii.top_left), static_cast<float>(radii.top_right),
            static_cast<float>(radii.bottom_left), static_cast<float>(radii.bottom_right)};
}

Corners clamp_corners(const Corners& c, const Rect& rect) {
    // Half the shorter side keeps neighbouring corners from overlapping: a 10 by 4 rectangle caps
    // each radius at 2.
    const float half = rect.is_positive() ? std::min(rect.width(), rect.height()) * 0.5f : 0.0f;
    return {clamp_radius(c.top_left, half), clamp_radius(c.top_right, half),
            clamp_radius(c.bottom_left, half), clamp_radius(c.bottom_right, half)};
}

Rect visual_bounds(const Shape& shape) {
    return std::visit(detail::BoundsOf{}, shape);
}

}  // namespace velmora::gui
