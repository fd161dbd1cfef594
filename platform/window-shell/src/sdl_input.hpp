#pragma once

#include <SDL.h>

#include <optional>

#include "velmora/gui/input.hpp"

namespace velmora::window {

gui::Key key_of(SDL_Keycode key);
gui::Modifiers modifiers_of(Uint16 mod);
std::optional<gui::PointerButton> button_of(Uint8 button);
SDL_SystemCursor system_cursor_of(gui::CursorIcon icon);

// Whether the input method is composing: SDL tells a commit from typed text only by the
// pre-edit before it.
struct ImeComposition {
    bool active = false;
};

// The GUI events of one SDL event (none for events the shell handles itself). A first
// non-empty pre-edit enables the input method's composition, text while composing commits
// it, and a pre-edit emptied without a commit or a lost focus ends it.
void translate_event(const SDL_Event& e, float points_per_pixel, ImeComposition& ime, gui::RawInput& into);

}  // namespace velmora::window
