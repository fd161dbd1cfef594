#pragma once

#include <cstdint>
#include <vector>

#include "velmora/gui/geometry.hpp"

namespace velmora::kit::dialogs {

// Appends the n + 1 points of an arc from `start` over `sweep` radians (a negative sweep
// runs the other way); nothing for n = 0. Used by the dialog tile icons.
void tile_arc_points(gui::Vec2 centre, float radius, float start, float sweep, std::uint32_t n,
                     std::vector<gui::Vec2>& into);

}  // namespace velmora::kit::dialogs
