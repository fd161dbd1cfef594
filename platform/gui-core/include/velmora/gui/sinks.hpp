#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/gui/viewport.hpp"

namespace velmora::gui {

// The shell's side of the clipboard, web links and the pointer's look. The context hands
// each frame's requests over once the frame has run.
class PlatformSinks {
public:
    virtual ~PlatformSinks() = default;
    virtual void set_clipboard_text(std::string_view text) = 0;
    // The clipboard's text now, or none when it holds no text.
    virtual std::optional<std::string> clipboard_text() = 0;
    virtual void open_url(std::string_view url) = 0;
    virtual void set_cursor_icon(CursorIcon icon) = 0;
};

// Key-value text storage the shell keeps between runs.
class Storage {
public:
    virtual ~Storage() = default;
    virtual std::optional<std::string> get_string(std::string_view key) const = 0;
    virtual void set_string(std::string_view key, std::string_view value) = 0;
};

}  // namespace velmora::gui
