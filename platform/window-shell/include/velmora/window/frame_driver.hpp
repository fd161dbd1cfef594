#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/gui/context.hpp"

namespace velmora::window {

// The options a shell opens its window with.
struct WindowOptions {
    std::string title = "Velmora";
    gui::Vec2 inner_size{1440.0f, 900.0f};
    gui::Vec2 min_inner_size{990.0f, 690.0f};
    // WM_CLASS and the desktop's application id.
    std::string app_id = "velmora";
    // PNG bytes; empty or undecodable means no icon.
    std::vector<std::uint8_t> icon_png;
};

// What a frame asks of the window once it has run.
struct FrameActions {
    bool close = false;
    std::vector<gui::ViewportCommand> commands;
};

// The part of a shell that is the same with and without a window: runs a frame from the
// gathered input, decides on close requests (a request the frame does not refuse with
// CancelClose closes), hands the shell the other commands and says how long the shell may
// sleep. Persisted per-id memory is loaded from the storage at start and saved on close.
class FrameDriver {
public:
    FrameDriver(gui::Context& ctx, gui::Storage* storage);

    FrameActions run(gui::RawInput input, const gui::Context::Ui& ui);
    // Seconds until the earliest repaint request (+inf when none).
    double wait_seconds() const;
    // Whether a frame should run now without new input.
    bool repaint_due() const;
    // Writes the persisted memory to the storage.
    void save() const;

    gui::Context& context() { return ctx_; }

private:
    gui::Context& ctx_;
    gui::Storage* storage_;
};

// The EWMH _NET_WM_MOVERESIZE client message that hands a move (no direction) or a border
// resize to the window manager: root coordinates of the press, the direction code (0-7 the
// borders clockwise from the top-left corner, 8 move), the primary button and "normal
// application" as the source.
struct MoveResizeMessage {
    std::array<long, 5> data{};
    friend bool operator==(const MoveResizeMessage&, const MoveResizeMessage&) = default;
};
MoveResizeMessage move_resize_message(std::optional<gui::ResizeDirection> direction, gui::Vec2 window_origin_root,
                                      gui::Vec2 pointer_in_window);

}  // namespace velmora::window
