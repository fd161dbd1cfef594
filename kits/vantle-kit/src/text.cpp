/*
 * Measures and shortens text, and formats keyboard shortcuts for display. fit_with_ellipsis lays
 * out the whole text first, then tries ever closer prefixes, cutting only at the offsets from
 * scalar_ends so that no UTF-8 sequence is split.
 */
#include "velmora/vantle/text.hpp"

#include <algorithm>
#include <vector>

#include "velmora/base/utf8.hpp"

namespace velmora::vantle::text {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Byte offsets just past each code point.
std::vector<std::size_t> scalar_ends(std::string_view s) {
    std::vector<std::size_t> ends;
    ends.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        i = base::utf8::next_code_point(s, i);
        ends.push_back(i);
    }
    return ends;
}

std::string_view arrow_symbol(gui::Key key) {
    switch (key) {
        case gui::Key::ArrowDown: return "\u2193";
        case gui::Key::ArrowLeft: return "\u2190";
        case gui::Key::ArrowRight: return "\u2192";
        case gui::Key::ArrowUp: return "\u2191";
        default: return {};
    }
}

}  // namespace

std::shared_ptr<const gui::Galley> layout_job(gui::Fonts& fonts, std::string_view text, const gui::FontId& font) {
    return fonts.layout_no_wrap(text, font, gui::Color32::white());
}

float measure_width(gui::Fonts& fonts, std::string_view text, const gui::FontId& font) {
    return layout_job(fonts, text, font)->size().x;
}

// Returns the longest prefix found to fit with the ellipsis added. If the ellipsis alone is too
// wide it is returned anyway, so the result can exceed max_width. layouts counts the layout calls
// made.
FittedText fit_with_ellipsis(gui::Fonts& fonts, std::string_view text, const gui::FontId& font, float max_width) {
    FittedText out;
    const auto whole = layout_job(fonts, text, font);
    out.galley = whole;
    out.layouts = 1;
    if (text.empty() || whole->size().x <= max_width + 0.5f) return out;
    out.shortened = true;
    auto ellipsis = layout_job(fonts, kEllipsis, font);
    ++out.layouts;
    out.galley = ellipsis;
    if (ellipsis->size().x > max_width) return out;
    const std::vector<std::size_t> ends = scalar_ends(text);
    std::size_t lo = 0;
    std::size_t hi = ends.size();
    // No prefix reaching past the first glyph that ends beyond the width in the whole
    // layout can fit; one character of margin covers kerning across the cut.
    for (const gui::GalleyGlyph& g : whole->glyphs()) {
        if (g.pos.x + g.advance <= max_width + 0.5f) continue;
        // Counts the code points that end at or before this glyph's first byte. In "abc" the glyph
        // at byte 2 has two before it, so hi becomes 3.
        const auto before = static_cast<std::size_t>(
            std::lower_bound(ends.begin(), ends.end(), std::size_t{g.byte_index} + 1) - ends.begin());
        hi = std::min(hi, before + 1);
        break;
    }
    std::string candidate;
    while (lo < hi) {
        // lo code points are known to fit, with 0 standing for the ellipsis alone. Rounding up
        // keeps mid above lo; with lo = 3 and hi = 4, rounding down would repeat 3 forever.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        candidate.assign(text.substr(0, ends[mid - 1]));
        candidate += kEllipsis;
        auto g = layout_job(fonts, candidate, font);
        ++out.layouts;
        if (g->size().x <= max_width + 0.5f) {
            out.galley = std::move(g);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return out;
}

void paint_fitted(gui::Painter& painter, gui::Vec2 pos, const gui::Galley& galley, gui::Color32 colour) {
    gui::paint_galley_in(painter, pos, galley, colour);
}

std::string format_shortcut(const gui::Context&, const gui::KeyboardShortcut& shortcut) {
    const std::string_view arrow = arrow_symbol(shortcut.key);
    const std::string_view symbol = arrow.empty() ? gui::key_symbol_or_name(shortcut.key) : arrow;
    std::string out = gui::format_shortcut(shortcut);
    const std::string_view name = gui::key_name(shortcut.key);
    if (symbol == name) return out;
    const std::string_view symbol_or_name = gui::key_symbol_or_name(shortcut.key);
    // Only the tail is replaced, so modifier names stay intact: text ending in the key name "Up"
    // would end in an arrow instead. The empty checks matter because every string ends with an
    // empty one, and the symbol would then be appended.
    if (!name.empty() && out.ends_with(name)) {
        out.replace(out.size() - name.size(), name.size(), symbol);
    } else if (!symbol_or_name.empty() && out.ends_with(symbol_or_name)) {
        out.replace(out.size() - symbol_or_name.size(), symbol_or_name.size(), symbol);
    }
    return out;
}

}  // namespace velmora::vantle::text
