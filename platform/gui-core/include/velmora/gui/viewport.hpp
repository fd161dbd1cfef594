#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velmora/gui/geometry.hpp"

namespace velmora::gui {

// What the shell knows about the window; each field is none until the shell first reports
// it and keeps its last reported value after that.
struct ViewportInfo {
    std::optional<Rect> content_rect;
    std::optional<bool> focused;
    std::optional<bool> maximized;
    std::optional<bool> minimized;
    std::optional<bool> fullscreen;
    // False for a secondary viewport; none reads as the root window.
    std::optional<bool> root;
    bool is_root() const { return root.value_or(true); }
    // The user asked to close the window this frame (refusable with CancelClose).
    bool close_requested = false;
};

enum class CursorIcon : std::uint8_t {
    Default, None, PointingHand, Text, Crosshair, Grab, Grabbing, Move, NotAllowed, Wait, Help,
    ResizeHorizontal, ResizeVertical, ResizeNeSw, ResizeNwSe,
    ResizeNorth, ResizeSouth, ResizeEast, ResizeWest,
    ResizeNorthEast, ResizeNorthWest, ResizeSouthEast, ResizeSouthWest,
};

enum class ResizeDirection : std::uint8_t {
    North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest,
};

// Commands a pass queues for the shell; the shell carries them out after the frame.
struct ViewportCommand {
    struct Maximize { bool on = true; };
    struct Minimize {};
    struct Restore {};
    struct Close {};
    // Refuses a close request the shell reported this frame.
    struct CancelClose {};
    // Hands a move of the window to the window manager (title bar drag).
    struct StartMove {};
    struct StartResize { ResizeDirection direction = ResizeDirection::SouthEast; };
    struct SetCursor { CursorIcon icon = CursorIcon::Default; };
    struct SetTitle { std::string title; };

    std::variant<Maximize, Minimize, Restore, Close, CancelClose, StartMove, StartResize, SetCursor, SetTitle> command;
};

}  // namespace velmora::gui
