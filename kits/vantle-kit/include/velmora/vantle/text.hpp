#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/keys.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/text_layout.hpp"

// One-line text helpers of the kit. Layouts are shared and released with the last holder.
namespace velmora::vantle::text {

// One line, no wrapping, in white (the colour is replaced when painting).
std::shared_ptr<const gui::Galley> layout_job(gui::Fonts& fonts, std::string_view text, const gui::FontId& font);
float measure_width(gui::Fonts& fonts, std::string_view text, const gui::FontId& font);

struct FittedText {
    std::shared_ptr<const gui::Galley> galley;
    bool shortened = false;
    // Layouts made on the way: one when the text fits, about log2(characters) + 2 else.
    std::size_t layouts = 0;
};

// The text when it is at most max_width + 0.5 wide, else the longest prefix of whole
// Unicode scalar values followed by "…" that is, else "…" alone.
FittedText fit_with_ellipsis(gui::Fonts& fonts, std::string_view text, const gui::FontId& font, float max_width);

// Paints `galley` with its top left at `pos`, every glyph in `colour`.
void paint_fitted(gui::Painter& painter, gui::Vec2 pos, const gui::Galley& galley, gui::Color32 colour);

// The shortcut as the GUI writes it, with "↓", "←", "→" and "↑" for the arrow keys and the
// GUI's symbol for keys that have one.
std::string format_shortcut(const gui::Context& ctx, const gui::KeyboardShortcut& shortcut);

// Full Unicode lower-case mapping in the root locale (not case folding: "ß" stays "ß").
// Invalid UTF-8 comes back with U+FFFD in place of the bad bytes.
std::string lower(std::string_view text);

}  // namespace velmora::vantle::text
