#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "velmora/window/frame_driver.hpp"

namespace velmora::window {

// Ungrabs the pointer and sends the message to the root window for our own X11 window;
// nothing on other window systems. Kept apart: Xlib's macros (None, Status) clash with ours.
void send_x11_move_resize(SDL_Window* window, const MoveResizeMessage& m);
// The X11 id of the window; none on other window systems.
std::optional<std::uint64_t> x11_window_of(SDL_Window* window);
// From now on a broken connection to the X server ends the process at once, with status 1 and
// a line on standard error, from whichever thread's Xlib call noticed it. Xlib's own ending
// calls exit(), which destroys static objects (and runs the GL libraries' teardown) while job
// threads still run and may still use them.
void end_process_on_x11_loss();

}  // namespace velmora::window

#include <optional>

struct SDL_SysWMmsg;

namespace velmora::window {

// Where a primary-button press in an X11 window-system event happened, window-relative.
// After a drag handed to the window manager SDL still holds the button as down and drops
// the next press; the shell reads that press from here instead.
std::optional<gui::Vec2> x11_primary_press(const SDL_SysWMmsg& msg);
// The X server's time (its milliseconds) of a button press or release; none for other events.
std::optional<std::uint32_t> x11_button_time(const SDL_SysWMmsg& msg);

}  // namespace velmora::window

namespace velmora::window {

// Drag-and-drop hover from the XDND client messages: true on XdndEnter and XdndPosition,
// false on XdndLeave and XdndDrop, none for other events.
std::optional<bool> x11_drag_hover(const SDL_SysWMmsg& msg);

}  // namespace velmora::window
