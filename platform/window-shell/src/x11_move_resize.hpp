#pragma once

#include <SDL.h>

#include "velmora/window/frame_driver.hpp"

namespace velmora::window {

// Ungrabs the pointer and sends the message to the root window for our own X11 window;
// nothing on other window systems. Kept apart: Xlib's macros (None, Status) clash with ours.
void send_x11_move_resize(SDL_Window* window, const MoveResizeMessage& m);

}  // namespace velmora::window
