#pragma once

#include <SDL.h>

#include <optional>

#include "velmora/gui/input.hpp"

namespace velmora::window {

gui::Key key_of(SDL_Keycode key);
gui::Modifiers modifiers_of(Uint16 mod);
std::optional<gui::PointerButton> button_of(Uint8 button);
SDL_SystemCursor system_cursor_of(gui::CursorIcon icon);

// The GUI events of one SDL event (none for events the shell handles itself).
void translate_event(const SDL_Event& e, float points_per_pixel, gui::RawInput& into);

}  // namespace velmora::window
