#pragma once

#include <functional>
#include <string_view>

#include "velmora/gui/style.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::gui {

// How a label fits its text into the available width.
enum class LabelFit : std::uint8_t {
    single_line,  // one line, as wide as the text
    wrap,         // rows broken at the available width
    elide,        // one line cut at the available width, ending in "…"
};

// Text that reacts to hover only (never selectable).
Response label(Ui& ui, std::string_view text, LabelFit fit = LabelFit::single_line,
               TextStyle text_style = TextStyle::body);
// A push button with a text; clicked by pointer, Enter or Space while focused.
Response button(Ui& ui, std::string_view text, WidgetId id = {});
// A box with a check mark and a text; a click toggles `checked` and marks the response
// changed.
Response checkbox(Ui& ui, bool& checked, std::string_view text, WidgetId id = {});
// A line across the region (a vertical one in horizontal layouts).
Response separator(Ui& ui);

struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;

    static constexpr Margin same(float m) { return {m, m, m, m}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
    constexpr Vec2 sum() const { return {left + right, top + bottom}; }
    friend constexpr bool operator==(Margin, Margin) = default;
};

// A box around a child region: outer margin, shadow, fill, stroke and corner radius,
// inner margin. Its size follows the child's content.
struct Frame {
    Margin inner_margin;
    Margin outer_margin;
    Color32 fill;
    Stroke stroke;
    CornerRadii corner_radius;
    Shadow shadow;

    static Frame none() { return {}; }
    static Frame panel(const Style& style);
    static Frame group(const Style& style);
    static Frame popup(const Style& style);

    // Lays `body` out inside the frame at the cursor of `ui` and returns the frame's area.
    Response show(Ui& ui, const std::function<void(Ui&)>& body) const;
    // The same in a region of its own, for panels and tooltips that own their rectangle.
    Response show_in(Ui& ui, Rect max_rect, const std::function<void(Ui&)>& body) const;
};

// Panels along the top and bottom of the screen rectangle left by earlier panels, and
// the central panel filling what is left. Each takes the height of its content.
Response top_panel(Context& ctx, std::string_view key, const std::function<void(Ui&)>& body);
Response bottom_panel(Context& ctx, std::string_view key, const std::function<void(Ui&)>& body);
// A bottom panel of exactly `height` points under `id`, filled with the frame's fill, its
// body in the panel less the frame's inner margins. The response covers the whole panel.
Response bottom_panel(Context& ctx, WidgetId id, const Frame& frame, float height,
                      const std::function<void(Ui&)>& body);
Response central_panel(Context& ctx, const std::function<void(Ui&)>& body);
// The screen rectangle not yet taken by panels in this pass.
Rect available_screen_rect(Context& ctx);

// Shows `text` beside the pointer once `response` has been hovered for the style's
// tooltip delay; one tooltip per pass, on the tooltip layer. Returns whether it showed.
bool hover_tooltip(const Response& response, std::string_view text);
bool hover_tooltip_ui(const Response& response, const std::function<void(Ui&)>& body);

}  // namespace velmora::gui
