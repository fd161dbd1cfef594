/*
 * Turns key values into text and back through one constant table that is indexed by the numeric
 * value of Key. Names, symbols and shortcut strings are read from that table, and the reverse
 * lookup scans it for an exact name. Entry 0 serves both for no key and for values outside the
 * table, so the lookups need no error path.
 */
#include "velmora/gui/keys.hpp"

#include <array>

namespace velmora::gui {
namespace {

struct KeyText {
    std::string_view name;
    std::string_view symbol;  // empty when the name stands for itself
};

// The rows must stand in the order of the Key enumerators. Too many rows fail to compile, but too
// few leave empty entries at the end, and two swapped rows go unnoticed.
constexpr std::array<KeyText, static_cast<std::size_t>(Key::Count)> kKeys{{
    {"", ""},
    {"ArrowDown", "↓"}, {"ArrowLeft", "←"}, {"ArrowRight", "→"}, {"ArrowUp", "↑"},
    {"Escape", ""}, {"Tab", ""}, {"Backspace", ""}, {"Enter", ""}, {"Space", ""},
    {"Insert", ""}, {"Delete", ""}, {"Home", ""}, {"End", ""}, {"PageUp", ""}, {"PageDown", ""},
    {"Copy", ""}, {"Cut", ""}, {"Paste", ""},
    {"Colon", ":"}, {"Comma", ","}, {"Backslash", "\\"}, {"Slash", "/"}, {"Pipe", "|"},
    {"Questionmark", "?"}, {"OpenBracket", "["}, {"CloseBracket", "]"}, {"Backtick", "`"},
    {"Minus", "-"}, {"Period", "."}, {"Plus", "+"}, {"Equals", "="}, {"Semicolon", ";"}, {"Quote", "'"},
    {"0", ""}, {"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}, {"6", ""}, {"7", ""}, {"8", ""}, {"9", ""},
    {"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}, {"F", ""}, {"G", ""}, {"H", ""}, {"I", ""},
    {"J", ""}, {"K", ""}, {"L", ""}, {"M", ""}, {"N", ""}, {"O", ""}, {"P", ""}, {"Q", ""}, {"R", ""},
    {"S", ""}, {"T", ""}, {"U", ""}, {"V", ""}, {"W", ""}, {"X", ""}, {"Y", ""}, {"Z", ""},
    {"F1", ""}, {"F2", ""}, {"F3", ""}, {"F4", ""}, {"F5", ""}, {"F6", ""}, {"F7", ""}, {"F8", ""},
    {"F9", ""}, {"F10", ""}, {"F11", ""}, {"F12", ""}, {"F13", ""}, {"F14", ""}, {"F15", ""}, {"F16", ""},
    {"F17", ""}, {"F18", ""}, {"F19", ""}, {"F20", ""}, {"F21", ""}, {"F22", ""}, {"F23", ""}, {"F24", ""},
}};

const KeyText& text_of(Key key) {
    const auto i = static_cast<std::size_t>(key);
    // An out-of-range value gets the empty entry 0 instead of a read past the array.
    return kKeys[i < kKeys.size() ? i : 0];
}

void append_modifiers(std::string& out, Modifiers m) {
    if (m.ctrl_or_command()) out += "Ctrl+";
    if (m.alt) out += "Alt+";
    if (m.shift) out += "Shift+";
}

}  // namespace

std::string_view key_name(Key key) { return text_of(key).name; }

std::string_view key_symbol_or_name(Key key) {
    const KeyText& t = text_of(key);
    return t.symbol.empty() ? t.name : t.symbol;
}

Key key_from_name(std::string_view name) {
    if (name.empty()) return Key::None;
    // The match is exact and ignores symbols: "Minus" is found, while "-" and "minus" give
    // Key::None.
    for (std::size_t i = 1; i < kKeys.size(); ++i)
        if (kKeys[i].name == name) return static_cast<Key>(i);
    return Key::None;
}

std::string format_modifiers(Modifiers modifiers) {
    std::string out;
    append_modifiers(out, modifiers);
    // Ctrl with Shift arrives as "Ctrl+Shift+", so the last plus is cut. The check matters because
    // pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

std::string format_shortcut(const KeyboardShortcut& shortcut) {
    std::string out;
    append_modifiers(out, shortcut.modifiers);
    // The plus left by the modifiers acts as the separator. Using the name and not the symbol
    // keeps it readable: Ctrl with the plus key gives "Ctrl+Plus".
    out += key_name(shortcut.key);
    return out;
}

}  // namespace velmora::gui
