#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/ui.hpp"

namespace velmora::gui {

// What a single-line editor keeps under its id. Positions are byte offsets into the text,
// always on character boundaries. A caller may load it, change it and store it again.
struct TextEditState {
    struct UndoPoint {
        std::string text;
        std::size_t cursor = 0;
        friend bool operator==(const UndoPoint&, const UndoPoint&) = default;
    };

    std::size_t cursor = 0;
    // The other end of the selection; none or equal to the cursor when nothing is selected.
    std::optional<std::size_t> anchor;
    std::vector<UndoPoint> undo;
    std::vector<UndoPoint> redo;
    // How far the text is scrolled left to keep the cursor in view, in points.
    float scroll_x = 0.0f;
    // The input method's composition, shown at the cursor and not part of the text yet.
    std::string preedit;

    bool has_selection() const { return anchor && *anchor != cursor; }
    std::size_t selection_start() const { return anchor ? std::min(*anchor, cursor) : cursor; }
    std::size_t selection_end() const { return anchor ? std::max(*anchor, cursor) : cursor; }
    // Remembers `text` as it is now for undo; drops the redo steps.
    void record_undo_point(std::string_view text);
    // Moves the cursor (clamped to `text` and onto a character boundary), dropping the selection.
    void move_cursor(std::string_view text, std::size_t byte);
    friend bool operator==(const TextEditState&, const TextEditState&) = default;

    static TextEditState load(Context& ctx, WidgetId id);
    void store(Context& ctx, WidgetId id) const;
};

// Clears the editor's text, keeping an undo point, and puts the cursor at the start.
void clear_text_edit(Context& ctx, WidgetId id, std::string& text);

// A one-line text field editing `text` in place. Typing, paste and the input method's
// commits insert at the cursor; newlines are dropped. Secret mode masks the text, reports
// a password node with no value, sends no text in change events, copies and cuts nothing
// and keeps no undo history.
class TextEdit {
public:
    TextEdit(std::string& text, WidgetId id) : text_(&text), id_(id) {}

    TextEdit& hint_text(std::string_view hint) {
        hint_ = hint;
        return *this;
    }
    TextEdit& hint_colour(Color32 colour) {
        hint_colour_ = colour;
        return *this;
    }
    TextEdit& font_size(float points) {
        font_size_ = points;
        return *this;
    }
    TextEdit& text_colour(Color32 colour) {
        text_colour_ = colour;
        return *this;
    }
    TextEdit& frame(bool on) {
        frame_ = on;
        return *this;
    }
    TextEdit& desired_width(float w) {
        desired_width_ = w;
        return *this;
    }
    // The accessible label; the hint text when unset.
    TextEdit& access_label(std::string_view label) {
        access_label_ = std::string(label);
        return *this;
    }
    TextEdit& secret(bool on) {
        secret_ = on;
        return *this;
    }

    Response show(Ui& ui) const;

private:
    std::string* text_;
    WidgetId id_;
    std::string hint_;
    std::optional<Color32> hint_colour_;
    std::optional<float> font_size_;
    std::optional<Color32> text_colour_;
    bool frame_ = true;
    float desired_width_ = 200.0f;
    bool secret_ = false;
    std::optional<std::string> access_label_;
};

// Text editing steps on UTF-8 byte offsets.
namespace text_cursor {
std::size_t next_char(std::string_view text, std::size_t at);
std::size_t previous_char(std::string_view text, std::size_t at);
std::size_t next_word_end(std::string_view text, std::size_t at);
std::size_t previous_word_start(std::string_view text, std::size_t at);
}  // namespace text_cursor

}  // namespace velmora::gui
