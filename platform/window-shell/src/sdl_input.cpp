/*
 * Translates SDL keys, buttons, cursors and events into their GUI counterparts. translate_event is
 * the entry for input: it appends to a RawInput and uses the small mapping functions for keys,
 * modifiers and buttons. The composition state passed to it carries over between calls, so events
 * must be handed over in the order they arrived and with the same ImeComposition. ServerEventClock
 * stands apart and estimates how old an event is from the window system's own time stamp.
 */
#include "sdl_input.hpp"

#include "velmora/window/environment.hpp"

namespace velmora::window {

using gui::Key;

// The ranges rely on the codes being consecutive in both enums: SDLK_c is 2 past SDLK_a and so
// gives the key 2 past Key::A. Inserting a value inside one of these runs of Key would shift the
// keys after it.
Key key_of(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (key - SDLK_0));
    // SDL places keypad 0 after keypad 9, so it is not part of this run and has its own case
    // below.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<Key>(static_cast<int>(Key::Num1) + (key - SDLK_KP_1));
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (key - SDLK_F1));
    // SDL numbers F13 to F24 apart from F1 to F12, hence two ranges.
    if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<Key>(static_cast<int>(Key::F13) + (key - SDLK_F13));
    switch (key) {
        case SDLK_DOWN: return Key::ArrowDown;
        case SDLK_LEFT: return Key::ArrowLeft;
        case SDLK_RIGHT: return Key::ArrowRight;
        case SDLK_UP: return Key::ArrowUp;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_SPACE: return Key::Space;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_COPY: return Key::Copy;
        case SDLK_CUT: return Key::Cut;
        case SDLK_PASTE: return Key::Paste;
        case SDLK_COLON: return Key::Colon;
        case SDLK_COMMA: return Key::Comma;
        case SDLK_BACKSLASH: return Key::Backslash;
        case SDLK_SLASH: case SDLK_KP_DIVIDE: return Key::Slash;
        case SDLK_QUESTION: return Key::Questionmark;
        case SDLK_LEFTBRACKET: return Key::OpenBracket;
        case SDLK_RIGHTBRACKET: return Key::CloseBracket;
        case SDLK_BACKQUOTE: return Key::Backtick;
        case SDLK_MINUS: case SDLK_KP_MINUS: return Key::Minus;
        case SDLK_PERIOD: case SDLK_KP_PERIOD: return Key::Period;
        case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
        case SDLK_EQUALS: case SDLK_KP_EQUALS: return Key::Equals;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_QUOTE: return Key::Quote;
        case SDLK_KP_0: return Key::Num0;
        default: return Key::None;
    }
}

gui::Modifiers modifiers_of(Uint16 mod) {
    gui::Modifiers m;
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    // The command modifier follows Ctrl here; the Super key sets neither.
    m.command = m.ctrl;
    return m;
}

std::optional<gui::PointerButton> button_of(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return gui::PointerButton::Primary;
        case SDL_BUTTON_RIGHT: return gui::PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE: return gui::PointerButton::Middle;
        case SDL_BUTTON_X1: return gui::PointerButton::Extra1;
        case SDL_BUTTON_X2: return gui::PointerButton::Extra2;
        // Further buttons have no GUI counterpart, and translate_event drops their presses and
        // releases.
        default: return std::nullopt;
    }
}

SDL_SystemCursor system_cursor_of(gui::CursorIcon icon) {
    using C = gui::CursorIcon;
    switch (icon) {
        case C::PointingHand: case C::Grab: case C::Grabbing: return SDL_SYSTEM_CURSOR_HAND;
        case C::Text: return SDL_SYSTEM_CURSOR_IBEAM;
        case C::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case C::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
        case C::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
        case C::Wait: return SDL_SYSTEM_CURSOR_WAIT;
        case C::ResizeHorizontal: case C::ResizeEast: case C::ResizeWest: return SDL_SYSTEM_CURSOR_SIZEWE;
        case C::ResizeVertical: case C::ResizeNorth: case C::ResizeSouth: return SDL_SYSTEM_CURSOR_SIZENS;
        case C::ResizeNeSw: case C::ResizeNorthEast: case C::ResizeSouthWest: return SDL_SYSTEM_CURSOR_SIZENESW;
        case C::ResizeNwSe: case C::ResizeNorthWest: case C::ResizeSouthEast: return SDL_SYSTEM_CURSOR_SIZENWSE;
        // Icons without a matching SDL cursor show the arrow.
        default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

namespace {

// Keeps the events paired: the first non-empty text sends Enabled and then Preedit, later texts
// only Preedit, and an emptied one ends the composition.
void preedit(const char* text, ImeComposition& ime, gui::RawInput& into) {
    using Kind = gui::ImeEvent::Kind;
    const bool empty = text == nullptr || *text == '\0';
    if (empty) {
        // An empty pre-edit outside a composition is dropped; otherwise Disabled would be sent
        // without an Enabled before it.
        if (!ime.active) return;
        ime.active = false;
        // The empty Preedit goes first so that the text shown so far is cleared before the
        // composition ends.
        into.events.push_back(gui::ImeEvent{Kind::Preedit, {}});
        into.events.push_back(gui::ImeEvent{Kind::Disabled, {}});
        return;
    }
    if (!ime.active) into.events.push_back(gui::ImeEvent{Kind::Enabled, {}});
    ime.active = true;
    into.events.push_back(gui::ImeEvent{Kind::Preedit, text});
}

}  // namespace

// SDL's integer positions are scaled to points: with 0.5 points per pixel, x 300 becomes 150.
void translate_event(const SDL_Event& e, float points_per_pixel, ImeComposition& ime, gui::RawInput& into) {
    auto at = [&](int x, int y) {
        return gui::Vec2{static_cast<float>(x) * points_per_pixel, static_cast<float>(y) * points_per_pixel};
    };
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const Key key = key_of(e.key.keysym.sym);
            // Keys with no mapping send no key event; the characters they type still arrive
            // through SDL_TEXTINPUT.
            if (key == Key::None) break;
            into.events.push_back(gui::KeyEvent{key, e.type == SDL_KEYDOWN, e.key.repeat != 0, modifiers_of(e.key.keysym.mod)});
            break;
        }
        case SDL_TEXTINPUT:
            if (ime.active) {
                // Cleared on commit, so an empty pre-edit that follows sends no Disabled, and the
                // next non-empty one sends Enabled again.
                ime.active = false;
                into.events.push_back(gui::ImeEvent{gui::ImeEvent::Kind::Commit, e.text.text});
            } else {
                into.events.push_back(gui::TextEvent{e.text.text});
            }
            break;
        case SDL_TEXTEDITING:
            preedit(e.edit.text, ime, into);
            break;
        case SDL_TEXTEDITING_EXT:
            // Pre-edits longer than a short event holds.
            preedit(e.editExt.text, ime, into);
            break;
        case SDL_MOUSEMOTION:
            into.events.push_back(gui::PointerMovedEvent{at(e.motion.x, e.motion.y)});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (auto b = button_of(e.button.button)) {
                // Ticks wrap after 49 days; the unsigned difference does not mind.
                const Uint32 age_ms = SDL_GetTicks() - e.button.timestamp;
                // The last value is the event's age in seconds: stamped at 1000 ms and translated
                // at 1250 ms it is 0.25. Mouse events carry no modifiers, so the current keyboard
                // state is asked.
                into.events.push_back(gui::PointerButtonEvent{at(e.button.x, e.button.y), *b,
                                                              e.type == SDL_MOUSEBUTTONDOWN,
                                                              modifiers_of(static_cast<Uint16>(SDL_GetModState())),
                                                              static_cast<double>(age_ms) / 1000.0});
            }
            break;
        case SDL_MOUSEWHEEL: {
            const gui::Modifiers mods = modifiers_of(static_cast<Uint16>(SDL_GetModState()));
            const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            // SDL's positive y is away from the user: content moves down.
            const gui::Vec2 delta{-e.wheel.preciseX * flip, e.wheel.preciseY * flip};
            // With Ctrl held, only the sign of the vertical movement counts, and a step in and a
            // step out cancel, as 1.1 * (1 / 1.1) is 1. A purely horizontal movement still
            // scrolls.
            if (mods.ctrl && delta.y != 0.0f) {
                into.events.push_back(gui::ZoomEvent{delta.y > 0.0f ? 1.1f : 1.0f / 1.1f});
            } else {
                into.events.push_back(gui::WheelEvent{gui::WheelUnit::Line, delta, mods});
            }
            break;
        }
        case SDL_DROPFILE:
            if (e.drop.file != nullptr) {
                // An item that is not a local path adds no event. The string is only read here,
                // not freed.
                if (auto path = local_drop_path(e.drop.file)) into.events.push_back(gui::DroppedFileEvent{*path});
            }
            // The drop ends the hover, whether or not the item was accepted.
            into.hovered_files.clear();
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_LEAVE: into.events.push_back(gui::PointerGoneEvent{}); break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: into.events.push_back(gui::WindowFocusEvent{true}); break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // The composition is ended before the focus event, so the GUI sees Disabled
                    // while it still counts as focused.
                    if (ime.active) {
                        ime.active = false;
                        into.events.push_back(gui::ImeEvent{gui::ImeEvent::Kind::Disabled, {}});
                    }
                    into.events.push_back(gui::WindowFocusEvent{false});
                    break;
                default: break;
            }
            break;
        default:
            break;
    }
}

// An event stamped 5000 and read at 7000 sets the offset to 2000. One stamped 6000 and read at
// 8300 has a gap of 2300, so the offset stays, and at ticks 8300 its age is 8300 - 8000 = 300 ms,
// or 0.3 s.
double ServerEventClock::age_s(std::uint32_t server_ms, std::uint32_t read_ticks, std::uint32_t now_ticks) {
    // Both clocks count milliseconds in 32 bits and wrap; differences are taken modulo 2^32.
    const std::uint32_t gap = read_ticks - server_ms;
    // Reading the difference as signed keeps the order right across a wrap: 5 against 0xFFFFFFFB
    // is 10 beyond, not far below.
    const auto beyond = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); };
    // Updated before the age is taken, so an event with a new smallest gap is measured against its
    // own gap.
    if (!offset_ || beyond(gap, *offset_) < 0 || beyond(gap, *offset_) > 10000) offset_ = gap;
    const std::int32_t age_ms = beyond(now_ticks, server_ms + *offset_);
    // A tick value from before the event's estimated time gives 0, not a negative age.
    return age_ms > 0 ? static_cast<double>(age_ms) / 1000.0 : 0.0;
}

}  // namespace velmora::window
