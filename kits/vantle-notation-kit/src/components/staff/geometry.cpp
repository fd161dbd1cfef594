#include "velmora/staff/geometry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmora::staff::geometry {

gui::Vec2 clamp_to_rect(gui::Vec2 point, gui::Rect rect) {
    // `!(a <= b)` is also true for a NaN bound.
    if (!(rect.min.x <= rect.max.x) || !(rect.min.y <= rect.max.y)) {
        std::fputs("clamp rect has reversed or NaN bounds\n", stderr);
        std::abort();
    }
    return {std::min(std::max(point.x, rect.min.x), rect.max.x), std::min(std::max(point.y, rect.min.y), rect.max.y)};
}

}  // namespace velmora::staff::geometry
