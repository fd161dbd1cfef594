#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::gui {

// Logical keys (after the keyboard layout), as the window shell reports them.
enum class Key : std::uint8_t {
    None,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Copy, Cut, Paste,
    Colon, Comma, Backslash, Slash, Pipe, Questionmark, OpenBracket, CloseBracket, Backtick,
    Minus, Period, Plus, Equals, Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Count,
};

// Modifier keys held. `command` is the platform's command key: Ctrl on Linux, so a shell
// there sets both `ctrl` and `command` for a held Ctrl.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool command = false;

    static constexpr Modifiers none() { return {}; }
    static constexpr Modifiers with_ctrl() { return {false, true, false, true}; }
    static constexpr Modifiers with_shift() { return {false, false, true, false}; }
    static constexpr Modifiers with_alt() { return {true, false, false, false}; }
    constexpr Modifiers operator|(Modifiers o) const {
        return {alt || o.alt, ctrl || o.ctrl, shift || o.shift, command || o.command};
    }
    constexpr bool any() const { return alt || ctrl || shift || command; }
    constexpr bool is_none() const { return !any(); }
    // Ctrl or command, the one "control" bit of a shortcut.
    constexpr bool ctrl_or_command() const { return ctrl || command; }
    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// The shortcut rule: Ctrl (or command) must match exactly; Shift and Alt must be held when
// the pattern lists them and are ignored when it does not. So Ctrl+Z also fires for
// Ctrl+Shift+Z unless the caller checks Ctrl+Shift+Z first.
constexpr bool matches_logically(Modifiers held, Modifiers pattern) {
    if (pattern.alt && !held.alt) return false;
    if (pattern.shift && !held.shift) return false;
    return held.ctrl_or_command() == pattern.ctrl_or_command();
}

// Every modifier the same (command folded into Ctrl).
constexpr bool matches_exactly(Modifiers held, Modifiers pattern) {
    return held.alt == pattern.alt && held.shift == pattern.shift &&
           held.ctrl_or_command() == pattern.ctrl_or_command();
}

enum class ModifierRule : std::uint8_t { Logical, Exact };

struct KeyboardShortcut {
    Modifiers modifiers;
    Key key = Key::None;
    friend constexpr bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;
};

// The key's name ("A", "Enter", "ArrowUp", "F5", "Minus"); "" for None.
std::string_view key_name(Key key);
// A short symbol where the key has one ("↑", "-", "+", "/"), else its name.
std::string_view key_symbol_or_name(Key key);
// The key with this name, or None.
Key key_from_name(std::string_view name);

// "Ctrl+Alt+Shift+Z": the held modifiers in that order, then the key's name.
std::string format_shortcut(const KeyboardShortcut& shortcut);
std::string format_modifiers(Modifiers modifiers);

}  // namespace velmora::gui
