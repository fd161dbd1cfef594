#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "velmora/gui/painter.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::vantle {

// Top colour, then bottom colour.
struct VerticalGradient {
    Color32 top;
    Color32 bottom;
    friend bool operator==(const VerticalGradient&, const VerticalGradient&) = default;
};

struct ShadowSpec {
    Color32 colour;
    std::int8_t offset_x = 0;
    std::int8_t offset_y = 0;
    std::uint8_t blur = 0;
    std::uint8_t spread = 0;
    friend bool operator==(const ShadowSpec&, const ShadowSpec&) = default;
};

// The shared tone byte: 0 neutral, 1 accent, 2 success, 3 warning, 4 danger.
using Tone = std::uint8_t;

namespace theme {

// Most rows a gradient mesh has: nine per rounded end and 31 between.
inline constexpr std::size_t kMaxGradientRows = 49;

VerticalGradient solid_gradient(Color32 colour);
// Levels 0, 1 and 2 (a higher level reads as 2).
ShadowSpec elevation_shadow(bool dark, std::uint8_t level);

// The triangle strip of a vertical gradient in a rounded rectangle: two vertices per row,
// rows bunched along the rounded ends and merged where closer than 0.05. Empty when the
// rectangle is 0.5 wide or high or less, or when the two colours are equal.
gui::MeshShape gradient_mesh(gui::Rect rect, gui::CornerRadii radii, const VerticalGradient& gradient);

void paint_gradient_rect(gui::Painter& painter, gui::Rect rect, gui::CornerRadii radii,
                         const VerticalGradient& gradient);
void paint_top_highlight(gui::Painter& painter, gui::Rect rect, gui::CornerRadii radii, Color32 colour);
void paint_shadow(gui::Painter& painter, gui::Rect rect, gui::CornerRadii radii, const ShadowSpec& shadow);
void paint_scrim(gui::Painter& painter, gui::Rect rect, std::uint8_t radius, bool dark, float amount);
void paint_focus_ring(gui::Painter& painter, gui::Rect rect, gui::CornerRadii radii, Color32 colour);

}  // namespace theme

namespace widgets {

// The role a tone paints in.
Color32 tone_colour(const Theme& theme, Tone tone);
gui::Response badge(gui::Ui& ui, std::string_view text, Tone tone);
// A 13 × 18 separator between groups of controls in a row.
gui::Response vertical_divider(gui::Ui& ui);
// A frosted overlay with an optional centred label in a pill.
void paint_backdrop(gui::Painter& painter, gui::Rect rect, gui::CornerRadii radii, bool dark, Color32 tint,
                    std::optional<std::string_view> label, gui::Context& ctx);
// A small keyboard card.
void paint_tile(gui::Painter& painter, gui::Rect rect, const Theme& theme);

}  // namespace widgets

namespace dialogs {

void sheet_divider(gui::Ui& ui, const Theme& theme);
// A section of a dialog sheet: nothing (false) without content; otherwise the body in a
// rounded frame, returning the flag the body sets.
bool framed_section(gui::Ui& ui, const Theme& theme, bool has_content, const std::function<bool(gui::Ui&)>& body);

}  // namespace dialogs
}  // namespace velmora::vantle
