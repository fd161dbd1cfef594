#pragma once

// Shapes shared by the kit's field frames.
#include <algorithm>
#include <cstdint>

#include "velmora/gui/shape.hpp"
#include "velmora/kit/components/input_field.hpp"

namespace velmora::kit::field_shapes {

inline gui::RectShape rounded(gui::Rect r, float radius, gui::Color32 fill, gui::Stroke stroke,
                              gui::StrokeKind kind = gui::StrokeKind::inside) {
    const float c = std::max(0.0f, std::min(radius, std::min(r.width(), r.height()) * 0.5f));
    return gui::RectShape{r, gui::Corners{c, c, c, c}, fill, stroke, kind};
}

// The frame behind a text field, into the slots the field reserved: the glow (a 3-point
// stroke around the rectangle grown by 1.5, when `glow` is visible), the fill, the dark
// theme's bottom line and the border.
void paint_frame(gui::Painter& p, const FieldSlots& slots, gui::Rect r, float radius, gui::Color32 fill,
                 gui::Stroke border, gui::Color32 glow, bool bottom_line);

}  // namespace velmora::kit::field_shapes
