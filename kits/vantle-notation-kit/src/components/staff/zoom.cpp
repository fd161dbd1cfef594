/*
 * Steps a zoom value, held in thousandths, through the levels of kZoomLevels and draws the
 * controls for it. zoom_controls places a step button on either side of a percentage that resets
 * the zoom to 1000 when clicked, and asks for a repaint if the value changed.
 */
#include "velmora/staff/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::staff {

// Takes the nearest level strictly beyond the current zoom, so a value between two levels moves to
// its neighbour. This needs the levels in ascending order.
std::optional<std::uint16_t> zoom_target(std::uint16_t zoom, bool zoom_in) {
    if (zoom_in) {
        for (const std::uint16_t level : kZoomLevels)
            if (level > zoom) return level;
        return std::nullopt;
    }
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
        if (*it < zoom) return *it;
    return std::nullopt;
}

std::uint32_t zoom_percent(std::uint16_t zoom) {
    // In 32-bit floats, as the rest of the kit's arithmetic: 1255 shows 126 %.
    const float clamped = std::clamp<float>(zoom, kZoomLevels.front(), kZoomLevels.back());
    return static_cast<std::uint32_t>(std::lround(clamped / 1000.0f * 100.0f));
}

gui::Response zoom_step(gui::Ui& ui, std::uint16_t& zoom, bool zoom_in) {
    const std::optional<std::uint16_t> target = zoom_target(zoom, zoom_in);
    const kit::IconButton button{kit::i18n::kit_text(ui.ctx(), zoom_in ? "zoom.in" : "zoom.out"),
                                 static_cast<kit::Icon>(zoom_in ? 44 : 45), kit::kNoTone, 2, 0, false};
    gui::Response r;
    // With no level left in this direction the button is still drawn, but disabled, and zoom stays
    // untouched.
    if (target) {
        r = button.ui(ui);
        if (r.clicked) zoom = *target;
    } else {
        ui.disabled_scope([&](gui::Ui& off) { r = button.ui(off); });
    }
    return r;
}

void zoom_controls(gui::Ui& ui, std::uint16_t& zoom, std::string_view hover_text) {
    const std::uint16_t entry = zoom;
    const bool rtl = ui.layout().main == gui::Direction::right_to_left;
    // A right-to-left row places its first item rightmost: zoom in goes first there.
    zoom_step(ui, zoom, rtl);
    // Formatted after the first step button, so its click shows at once; the later clicks show
    // only after the repaint requested below.
    const std::string text = kit::i18n::format_percent(kit::i18n::active_language(ui.ctx()), zoom_percent(zoom));
    kit::Button reset = kit::Button::ghost(text);
    reset.id_source = "staff-zoom-reset";
    reset.min_width(48.0f);
    const gui::Response r = reset.ui(ui);
    if (!hover_text.empty()) gui::hover_tooltip(r, hover_text);
    if (r.clicked) zoom = 1000;
    zoom_step(ui, zoom, !rtl);
    if (zoom != entry) ui.ctx().request_repaint();
}

}  // namespace velmora::staff
