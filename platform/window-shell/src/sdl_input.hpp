#pragma once

#include <SDL.h>

#include <cstdint>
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

// Puts the window system's event times on SDL's clock. SDL stamps an event when it reads
// it, which is late by however long the frame before took: a press and its release read a
// slow frame apart would not be a click. The smallest gap seen between an event's server
// time and the ticks when it was read stands for the offset of the two clocks.
class ServerEventClock {
public:
    // Seconds since the server stamped an event `server_ms`, read at SDL ticks `read_ticks`,
    // at ticks `now_ticks`: at least the age the read stamp gives. A gap over 10 s beyond
    // the smallest is taken as a restarted server clock and becomes the offset.
    double age_s(std::uint32_t server_ms, std::uint32_t read_ticks, std::uint32_t now_ticks);

private:
    std::optional<std::uint32_t> offset_;  // read ticks minus server time, modulo 2^32
};

}  // namespace velmora::window
