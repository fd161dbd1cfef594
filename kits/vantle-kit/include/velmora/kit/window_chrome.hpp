#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/viewport.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/vantle/theme.hpp"

// The kit's own window title bar and its three window buttons, for an undecorated window.
namespace velmora::kit {

struct WindowChrome {
    gui::Color32 fill;
    gui::Color32 text;
    gui::Color32 weak_text;
    gui::Color32 focus;
    gui::Color32 border;
};

struct WindowLabels {
    std::string close;
    std::string minimize;
    std::string maximize;
    std::string restore;
};

enum class WindowControlKind : std::uint8_t { Close = 0, Minimize = 1, Maximize = 2 };

enum class ResizeDirection : std::uint8_t {
    North = 0, South = 1, East = 2, West = 3, NorthEast = 4, SouthEast = 5, NorthWest = 6, SouthWest = 7,
};

struct ResizeZone {
    ResizeDirection direction;
    std::uint32_t hit_code;
    gui::ResizeDirection shell_direction;
};

inline constexpr std::uint32_t kHitCaption = 2;
inline constexpr std::array<ResizeZone, 8> kResizeZones{{
    {ResizeDirection::North, 12, gui::ResizeDirection::North},
    {ResizeDirection::South, 15, gui::ResizeDirection::South},
    {ResizeDirection::East, 11, gui::ResizeDirection::East},
    {ResizeDirection::West, 10, gui::ResizeDirection::West},
    {ResizeDirection::NorthEast, 14, gui::ResizeDirection::NorthEast},
    {ResizeDirection::SouthEast, 17, gui::ResizeDirection::SouthEast},
    {ResizeDirection::NorthWest, 13, gui::ResizeDirection::NorthWest},
    {ResizeDirection::SouthWest, 16, gui::ResizeDirection::SouthWest},
}};

inline constexpr float kControlStripWidth = 55.0f;
inline constexpr float kTitleBarHeight = 44.0f;
inline constexpr float kTitleRowHeight = 26.0f;
inline constexpr float kProjectTitleWidth = 134.0f;

namespace window_drag {
// Asks the window shell to start a native move (caption code) or a border resize (one of the
// eight border codes); any other code does nothing. The shell acts on our own window only.
void start(gui::Context& ctx, std::uint32_t hit_code);
}  // namespace window_drag

namespace window {
std::uint32_t hit_code(ResizeDirection direction);
void drag_caption(gui::Context& ctx);
void drag_border(gui::Context& ctx, ResizeDirection direction);
}  // namespace window

namespace theme {
WindowChrome window_chrome_colors(const vantle::Theme& theme);
}  // namespace theme

namespace window_controls {
WindowLabels labels(i18n::Language language);
// Pressed colour: each channel × 0.8 + 0.5, truncated; alpha 204.
gui::Color32 pressed(gui::Color32 base);
}  // namespace window_controls

struct WindowControls {
    // Lays out minimize, maximize and close; sends the minimize and maximize commands and
    // returns true when close was clicked.
    static bool show(gui::Ui& region, const WindowChrome& chrome, bool maximized, bool focused,
                     const WindowLabels& labels);
    static void button(gui::Ui& region, const WindowChrome& chrome, gui::Rect rect, WindowControlKind kind,
                       bool maximized, bool focused, bool strip_hovered, const gui::Response& response);
};

// What the product shows at the left of the bar.
struct TitleBarContent {
    std::string_view product_name;
    std::string_view project_name;
    bool dirty = false;
    // The product tile; returns whether it was clicked.
    std::function<bool(gui::Ui&)> tile;
    // The product's menu bar body, run in a themed row.
    std::function<void(gui::Ui&)> menus;
};

struct TitleBar {
    // Takes the top 44 points of `region`; true when the close button was clicked.
    static bool show(gui::Ui& region, const WindowChrome& chrome, const std::function<void()>* drag_handler,
                     const WindowLabels& labels, bool decorated, bool& tile_clicked, const TitleBarContent& content);
};

namespace menu_bar {
void themed_row(gui::Ui& region, const std::function<void(gui::Ui&)>& menus);
}  // namespace menu_bar

}  // namespace velmora::kit
