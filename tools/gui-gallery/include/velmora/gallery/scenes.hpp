#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::gallery {

// A named scene of the gallery: one area of widgets drawn into the given region.
struct Scene {
    std::string name;
    std::function<void(gui::Ui&)> body;
};

// Every scene, in display order; kits add theirs with `add_scene`.
const std::vector<Scene>& scenes();
void add_scene(Scene scene);

// Installs the gallery's fonts (Inter, with Noto Sans CJK as fallback) when they are on
// the system; false when Inter is missing.
bool install_gallery_fonts(gui::Context& ctx);

// The editor scene's first field ("Type here").
gui::WidgetId editor_id();

// One gallery frame: the named scene, or every scene in a grid for "all".
void gallery_frame(gui::Context& ctx, std::string_view scene);

}  // namespace velmora::gallery
