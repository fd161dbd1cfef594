#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"

// The staff view's zoom buttons: zoom out, the percentage (a click resets to 100 %) and
// zoom in, always in that order on screen. The zoom is the caller's, in thousandths.
namespace velmora::staff {

inline constexpr std::array<std::uint16_t, 8> kZoomLevels = {550, 750, 1000, 1250, 1500, 1750, 2000, 2400};

// The next level above (zoom in) or below (zoom out) `zoom`; none at the end of the table.
std::optional<std::uint16_t> zoom_target(std::uint16_t zoom, bool zoom_in);
// The whole percentage the button shows: the zoom clamped to the table, rounded.
std::uint32_t zoom_percent(std::uint16_t zoom);

gui::Response zoom_step(gui::Ui& ui, std::uint16_t& zoom, bool zoom_in);
void zoom_controls(gui::Ui& ui, std::uint16_t& zoom, std::string_view hover_text);

}  // namespace velmora::staff
