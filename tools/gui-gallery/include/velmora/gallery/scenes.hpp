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

// Installs the gallery's fonts: the GUI's default pair, then the kit's three instances of
// the embedded UI font with the CJK fallback behind them; false when the UI font has no
// weight axis.
bool install_gallery_fonts(gui::Context& ctx);
// The GUI's light or dark style with the kit's button and heading families.
void apply_gallery_style(gui::Context& ctx, bool dark);

// The editor scene's first field ("Type here").
gui::WidgetId editor_id();

// Memory key of a bool: whether the frame shows one scene alone.
gui::WidgetId single_scene_key();

// One gallery frame: the named scene, or every scene in a grid for "all".
void gallery_frame(gui::Context& ctx, std::string_view scene);

}  // namespace velmora::gallery
