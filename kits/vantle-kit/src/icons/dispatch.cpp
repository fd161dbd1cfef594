/*
 * Draws an icon by offering it to the family painters in order until one returns true; an unusable
 * rect draws nothing.
 */
#include "velmora/vantle/icon_canvas.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::vantle::icons {

void paint(Icon icon, gui::Painter& painter, gui::Rect rect, gui::Color32 colour) {
    std::optional<IconCanvas> canvas = IconCanvas::create(painter, rect, colour);
    if (!canvas) return;
    for (const FamilyPainter family : kFamilies) {
        if (family(icon, *canvas)) return;
    }
}

}  // namespace velmora::vantle::icons
