#pragma once

#include <cstdint>
#include <vector>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::vantle {

class IconCanvas;

// A figure of the kit's icon set, 0..229; every higher value paints nothing.
using Icon = std::uint8_t;

}  // namespace velmora::vantle

// The named ids (icons::kHouse = 0 … icons::kLightBulb = 229), generated from data/icons.tsv.
#include "velmora_vantle_generated/icon_names.hpp"

namespace velmora::vantle {
namespace icons {

// The value a kit record stores for "no icon".
inline constexpr Icon kNone = kCount;

// Draws the figure in the largest square centred in `rect`, all in `colour`. A rectangle
// without a usable size or an id without a figure adds nothing.
void paint(Icon icon, gui::Painter& painter, gui::Rect rect, gui::Color32 colour);

// The family painters in dispatch order: each draws an id of its own range and returns
// true, and returns false at once for any other id.
bool paint_ids_0_29(Icon icon, IconCanvas& c);
bool paint_ids_30_49(Icon icon, IconCanvas& c);
bool paint_ids_50_73(Icon icon, IconCanvas& c);
bool paint_ids_74_99(Icon icon, IconCanvas& c);
bool paint_ids_100_130(Icon icon, IconCanvas& c);
bool paint_ids_131_152(Icon icon, IconCanvas& c);
bool paint_ids_153_176(Icon icon, IconCanvas& c);
bool paint_ids_177_194(Icon icon, IconCanvas& c);
bool paint_ids_195_212(Icon icon, IconCanvas& c);
bool paint_ids_213_229(Icon icon, IconCanvas& c);

using FamilyPainter = bool (*)(Icon, IconCanvas&);
inline constexpr FamilyPainter kFamilies[] = {
    paint_ids_0_29,    paint_ids_30_49,   paint_ids_50_73,   paint_ids_74_99,   paint_ids_100_130,
    paint_ids_131_152, paint_ids_153_176, paint_ids_177_194, paint_ids_195_212, paint_ids_213_229,
};

// The cloud of ids 207-209 with its baseline at `y`: closed, or open with a gap in the
// bottom edge for an arrow.
void cloud_outline(float y, bool open, IconCanvas& c);
// Its points in icon units before the corners are rounded: 37 closed, 39 open.
std::vector<gui::Vec2> cloud_points(float y, bool open);

}  // namespace icons
}  // namespace velmora::vantle
