#pragma once

#include <string_view>

#include "velmora/gui/context.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::kit {

// Asks the GUI to lay the frame out again because something under `key` measured `size`
// anew, but at most once a frame for each reason and never in two frames running for the
// same size under `key`: a size that does not settle cannot make every frame throw its
// passes away. Gives whether it asked.
bool bounded_discard(gui::Context& ctx, gui::WidgetId key, std::string_view reason, gui::Vec2 size);

}  // namespace velmora::kit
