#include "velmora/staff/geometry.hpp"

#include <algorithm>

#include "velmora/base/fatal.hpp"

namespace velmora::staff::geometry {

gui::Vec2 clamp_to_rect(gui::Vec2 point, gui::Rect rect) {
    // `!(a <= b)` is also true for a NaN bound.
    if (!(rect.min.x <= rect.max.x) || !(rect.min.y <= rect.max.y)) {
        base::fatal("clamp rect has reversed or NaN bounds");
    }
    return {std::min(std::max(point.x, rect.min.x), rect.max.x), std::min(std::max(point.y, rect.min.y), rect.max.y)};
}

}  // namespace velmora::staff::geometry
