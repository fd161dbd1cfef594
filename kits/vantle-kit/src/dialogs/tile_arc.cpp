/*
 * Appends the points of a circular arc, both ends included, to the caller's list.
 */
#include "velmora/kit/dialogs/tile_arc.hpp"

#include <cmath>

namespace velmora::kit::dialogs {

void tile_arc_points(gui::Vec2 centre, float radius, float start, float sweep, std::uint32_t n,
                     std::vector<gui::Vec2>& into) {
    if (n == 0) return;
    into.reserve(into.size() + n + 1);
    // n counts steps, not points: n = 4 appends five points.
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float angle = start + sweep * static_cast<float>(i) / static_cast<float>(n);
        into.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    }
}

}  // namespace velmora::kit::dialogs
