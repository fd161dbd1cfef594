#pragma once

#include "velmora/gui/geometry.hpp"

// Small geometry helpers of the staff view.
namespace velmora::staff::geometry {

// The point clamped into the rect axis by axis. The rect must have ordered, non-NaN bounds on
// both axes; anything else stops the program.
gui::Vec2 clamp_to_rect(gui::Vec2 point, gui::Rect rect);

}  // namespace velmora::staff::geometry
