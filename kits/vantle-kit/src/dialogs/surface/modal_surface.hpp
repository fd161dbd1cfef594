#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "velmora/gui/area.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

// The one surface the kit's modal dialogs draw through (the modal and the dialog sheet): the
// entrance, the scrim, and in the modal floating area a panel faded in by the entrance with
// its shadow and edge. Each dialog keeps its own proportions, bands and entrance timing.
namespace velmora::kit::surface {

// How a surface comes in: the scrim fades in over 0.17 s and the content over 0.13 s (ease-out
// cubic); the shadow grows on the damped curve 1 − (1 + x)e^−x, x = rate × t with t the share
// of `settle_s` gone, and the surface slides up 12 points as the shadow grows.
struct EntranceLaw {
    float settle_s = 0.0f;
    float rate = 0.0f;
    float divisor = 1.0f;    // the curve's value at x = rate, so the shadow is 1 at the settle time
    float repaint_s = 0.0f;  // repaints are asked for while the entrance is younger than this
};
inline constexpr EntranceLaw kModalEntrance{0.22f, 8.0f, 0.99698085f, 0.22f};  // 1 − 9e^−8
inline constexpr EntranceLaw kSheetEntrance{0.23f, 7.5f, 0.9952988f, 0.348f};

struct Entrance {
    float scrim_amount = 1.0f;
    float content_amount = 1.0f;
    float shadow_amount = 1.0f;
    float slide_offset = 0.0f;  // points below the resting place
};

// The values `elapsed` seconds into the entrance.
Entrance entrance_at(const EntranceLaw& law, float elapsed);
// Seconds since the surface whose entrance record is `key` was shown without a skipped pass
// (`modal::store_enter_time`); asks for a repaint while that is below the law's repaint time.
float entrance_elapsed(gui::Context& ctx, gui::WidgetId key, const EntranceLaw& law);

// The panel's corner radius; the bands at its top and bottom round their outer corners with it.
inline constexpr std::uint8_t kPanelRadius = 12;

// A rule one point thick and `width` long at the cursor, between the panel's bands.
void divider_line(gui::Ui& ui, float width, gui::Color32 colour);

struct Panel {
    gui::WidgetId area_id;
    gui::Vec2 offset;  // from the viewport centre: shake and slide
    float max_height = 0.0f;
    Entrance entrance;
    // A dialog shown at once discards its sizing pass with this reason.
    bool present_immediately = false;
    std::string_view present_reason;
    // The child region whose painting the content amount fades; empty fades the surface itself.
    std::string_view fade_child;
};

// Shows the scrim and the panel (`raised_surface`, corner radius 12) holding `content` in the
// modal floating area; the shadow and the edge keep their own amounts, unfaded. `over` runs in
// the surface after the panel, with the panel's rectangle, which also lands in `rect`.
gui::ModalResponse show_panel(gui::Context& ctx, const vantle::Theme& theme, const Panel& panel,
                              const std::function<void(gui::Ui&)>& content,
                              const std::function<void(gui::Ui&, gui::Rect)>& over, gui::Rect& rect);

}  // namespace velmora::kit::surface
