#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

// The painters of a dialog's surface (scrim, entrance-scaled shadow, edge) and the small
// pieces the kit's dialogs share. Amounts are clamped to 0..1.
namespace velmora::kit::surface {

// The viewport's content rectangle (a 1024 × 768 stand-in before the shell reports one).
gui::Rect viewport_rect(const gui::Context& ctx);
// The scrim over the viewport's content rectangle on the region's painter.
void paint_scrim(gui::Context& ctx, gui::Ui& ui, bool dark, float amount);
void paint_scrim_themed(gui::Context& ctx, gui::Ui& ui, const vantle::Theme& theme, float amount);
// Nothing at an amount of 0.01 or less.
std::optional<gui::ShadowShape> shadow(std::uint8_t radius, gui::Rect rect, bool dark, float amount);
// The edge colour the amount leaves (before the stroke is painted).
gui::Color32 edge_colour(const vantle::Theme& theme, float amount);
void paint_edge(gui::Painter& painter, gui::Rect rect, std::uint8_t radius, const vantle::Theme& theme, float amount);

}  // namespace velmora::kit::surface

namespace velmora::kit::dialogs {

void divider(gui::Ui& ui, const vantle::Theme& theme);
void soft_divider(gui::Ui& ui, const vantle::Theme& theme);

// A caller's own glyph for a tile, drawn into the tile inset by 6.
using TilePainter = std::function<void(gui::Painter&, gui::Rect)>;

// ⌊0.24 × side⌋ within 8..16.
std::uint8_t tile_radius(float side);
// The 17 points of the spinner arc of a tile of side `side` centred on `centre`
// (`tile_arc_points` over 16 segments).
std::vector<gui::Vec2> spinner_points(gui::Vec2 centre, float side, float phase);
gui::Rect paint_tile_icon(gui::Ui& ui, const vantle::Theme& theme, vantle::Icon icon, float side, vantle::Tone tone,
                          bool spinner = false, float phase = 0.0f);
gui::Rect paint_tile_icon(gui::Ui& ui, const vantle::Theme& theme, const TilePainter& glyph, float side,
                          vantle::Tone tone, bool spinner = false, float phase = 0.0f);

float status_chip_width(float text_width, bool has_icon, bool pulse);
gui::Response status_chip(gui::Ui& ui, const vantle::Theme& theme, vantle::Icon icon, std::string_view text,
                          vantle::Tone tone, bool pulse = false, float phase = 0.0f);

}  // namespace velmora::kit::dialogs
