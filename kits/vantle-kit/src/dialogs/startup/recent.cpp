/*
 * Draws the recent-files part of the startup dialog and reports what the user chose there. The
 * panel lays out a header with an optional clear button, then hands each entry to the row method,
 * which splits the path, picks an icon from its ending and fits name and directory into the width.
 * Results travel back up as return values: a row says whether it was picked, and the panel turns
 * that into a pick holding a copy of the path. Apart from reading HOME and measuring text, the
 * path helpers depend on nothing but their arguments.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "velmora/base/utf8.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

struct KindGroup {
    // Groups with fewer than eight suffixes leave the remaining slots as empty views, which the
    // lookup has to skip.
    std::array<std::string_view, 8> suffixes;
    vantle::Icon icon;
};

// First match wins. ".vmora" is the project bundle.
constexpr std::array<KindGroup, 4> kKinds{{
    {{".wav", ".mp3", ".flac", ".m4a", ".ogg", ".aiff", ".aif", ".aac"}, vantle::icons::kDocumentNote},
    {{".mid", ".midi", ".mxl", ".musicxml"}, vantle::icons::kBeamedNotes},
    {{".vmora", ".json"}, vantle::icons::kDocumentCode},
    {{".pdf", ".md", ".txt"}, vantle::icons::kDocumentText},
}};
constexpr vantle::Icon kGenericKind = vantle::icons::kClock;

float text_width(gui::Fonts& fonts, std::string_view text, const gui::FontId& font) {
    return fonts.layout_no_wrap(text, font)->size().x;
}

}  // namespace

namespace recent {

// Lowers ASCII letters only, so "Take.WAV" matches ".wav" while the bytes of multi-byte UTF-8
// characters stay untouched. A path that ends in none of the suffixes gets the generic icon.
vantle::Icon kind_for_extension(std::string_view path) {
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const KindGroup& g : kKinds) {
        for (std::string_view s : g.suffixes) {
            // Every string ends with the empty string, so without the empty test the padding in
            // the second group would claim all paths that the first group did not.
            if (!s.empty() && lower.ends_with(s)) return g.icon;
        }
    }
    return kGenericKind;
}

// Cuts at the last slash or backslash: "/home/a/song.wav" gives "song.wav" and "/home/a". A path
// with no separator, or one that ends in a separator, comes back whole as the name with no
// directory. Both parts are views into the argument, so its text must outlive them.
Split split(std::string_view path) {
    const std::size_t at = path.find_last_of("/\\");
    if (at == std::string_view::npos || at + 1 == path.size()) return {path, std::nullopt};
    // With the separator at index 0 the directory would be empty; keeping that one character makes
    // "/song.wav" report "/" instead.
    return {path.substr(at + 1), at == 0 ? path.substr(0, 1) : path.substr(0, at)};
}

std::string shorten_home(std::string_view directory, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // A home of "/" is refused because it is a prefix of all absolute paths, and a relative or
    // empty home cannot be matched as a folder.
    if (home.empty() || home == "/" || home.front() != '/' || !directory.starts_with(home)) {
        return std::string(directory);
    }
    // The text after the prefix must be empty or begin with a slash for the match to end on a
    // folder boundary.
    const std::string_view rest = directory.substr(home.size());
    if (!rest.empty() && rest.front() != '/') return std::string(directory);  // "/home/username" under "/home/user"
    std::string out("~");
    // A lone trailing slash is dropped, so "/home/user/" becomes "~" and "/home/user/Music"
    // becomes "~/Music".
    if (rest.size() > 1) out.append(rest);
    return out;
}

// An unset HOME turns into an empty view, for which the two-argument form returns the directory
// unchanged.
std::string shorten_home(std::string_view directory) {
    const char* home = std::getenv("HOME");
    return shorten_home(directory, home ? std::string_view(home) : std::string_view());
}

// Shortens from the front, keeping the end of the text behind an ellipsis. A binary search finds
// the largest number of trailing code points that fits; if none fits, the result is the ellipsis
// alone, even when that is wider than the room.
std::string fit_tail(gui::Fonts& fonts, std::string_view text, const gui::FontId& font, float room) {
    if (text_width(fonts, text, font) <= room + 0.5f) return std::string(text);
    const std::vector<std::size_t> starts = base::utf8::code_point_starts(text);
    const auto tail = [&](std::size_t n) {
        std::string out("\u2026");
        // Cutting at a code point start keeps the UTF-8 whole. With n equal to the number of
        // starts the tail is the entire text; n of 0 must not index, as it would point one past
        // the end.
        if (n > 0) out.append(text.substr(starts[starts.size() - n]));
        return out;
    };
    std::size_t low = 0;
    std::size_t high = starts.size();
    while (low < high) {
        // Rounds up so that the range shrinks on each turn: with low 3 and high 4 the candidate is
        // 4, whereas rounding down would give 3 again and never finish.
        const std::size_t candidate = (low + high + 1) / 2;
        if (text_width(fonts, tail(candidate), font) <= room + 0.5f) {
            low = candidate;
        } else {
            high = candidate - 1;
        }
    }
    return tail(low);
}

}  // namespace recent

// Allocates the row and registers its accessibility node before the clip test, so a row scrolled
// out of view keeps its place, its focus and its node and skips just the painting. Returns true on
// a click or a keyboard activation.
bool StartupDialog::recent_row(gui::Ui& ui, const vantle::Theme& t, gui::WidgetId id, std::string_view path) {
    gui::Context& ctx = ui.ctx();
    const gui::Response r =
        ui.allocate_exact_size({std::max(ui.available_size().x, 180.0f), 34.0f}, gui::Sense::click_focus(), id);
    const recent::Split parts = recent::split(path);
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::Button, parts.name);
    node.rect = r.rect;
    if (r.has_focus) node.state |= gui::access_state::kFocused;
    if (r.hovered) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    const float h = vantle::animation::ease_toggle(ctx, id, r.hovered || r.has_focus);
    const Rect rect = r.rect;
    if (ui.clip_rect().intersects(rect)) {
        gui::Painter& p = ui.painter();
        gui::Fonts& fonts = gui::fonts(ctx);
        const float cy = rect.center().y;
        if (h > 0.005f) {
            // The fill's own alpha is replaced by one that follows the eased hover amount: half
            // way in the dark theme it is 110, out of 220.
            const auto alpha = static_cast<std::uint8_t>(std::clamp(std::round(h * (t.dark ? 220.0f : 190.0f)), 0.0f, 255.0f));
            const auto s = t.subtle_fill.to_unmultiplied();
            p.rect_filled(rect.expand2({0.0f, -1.0f}), gui::CornerRadii::same(5),
                          Color32::from_unmultiplied(s[0], s[1], s[2], alpha));
        }
        vantle::icons::paint(recent::kind_for_extension(path), p,
                             Rect::from_center_size({rect.min.x + 16.0f, cy}, {15.0f, 15.0f}),
                             th::mix(t.muted_text, t.accent_strong, h));
        const float x = rect.min.x + 34.0f;
        const float right = rect.max.x - 10.0f;
        float v = std::max(right - x, 60.0f);
        // Beside a directory the name may take 62 percent of the width, but not less than 120
        // points unless the row has less: 300 gives 186, 150 gives 120 and 100 gives 100.
        if (parts.directory) v = std::min(v, std::max(0.62f * v, 120.0f));
        const vantle::text::FittedText name =
            vantle::text::fit_with_ellipsis(fonts, parts.name, {12.5f, std::string(gui::kProportional)}, v);
        vantle::text::paint_fitted(p, {x, cy - name.galley->size().y / 2.0f}, *name.galley, t.text);
        if (parts.directory) {
            // Measured from the name's real width and not from its limit, so a short name leaves
            // more for the directory. Under 48 points the directory is left out.
            const float room = right - (x + name.galley->size().x + 14.0f);
            if (room >= 48.0f) {
                const gui::FontId mono{11.0f, std::string(gui::kMonospace)};
                const std::string shown = recent::fit_tail(fonts, recent::shorten_home(*parts.directory), mono, room);
                const auto g = fonts.layout_no_wrap(shown, mono);
                // Placed from the right edge by its measured width, so the directories of all rows
                // line up at their ends.
                vantle::text::paint_fitted(p, {right - g->size().x, cy - g->size().y / 2.0f}, *g, t.muted_text);
            }
        }
        if (r.has_focus) {
            p.rect_stroke(rect.shrink(0.75f), gui::CornerRadii::same(5), {1.5f, t.accent}, gui::StrokeKind::inside);
        }
    }
    const bool picked = r.clicked || r.keyboard_activated;
    // Uses up the key press that activated the row, so that code reading the input later in the
    // pass does not act on it as well.
    if (r.has_focus && picked) {
        ctx.input().consume_key(gui::Modifiers::none(), gui::Key::Enter);
        ctx.input().consume_key(gui::Modifiers::none(), gui::Key::Space);
    }
    gui::hover_tooltip(r, path);
    return picked;
}

RecentPick StartupDialog::recent_panel(gui::Ui& ui, const vantle::Theme& t, const std::vector<std::string>& entries,
                                       std::uint8_t stage_flag) {
    const dialogs::DialogTexts& words = dialogs::texts(ui.ctx());
    RecentPick pick;
    // The header row is as high as a small button, so the right-to-left end does not take
    // the scroll body's whole height.
    const Rect header = Rect::from_min_size(ui.cursor(), {std::max(ui.available_size().x, 1.0f), 24.0f});
    gui::Ui row = ui.child_in_rect("recent-header", header, gui::Layout::left_to_right().with_cross(gui::Align::center));
    label(row, words.recent, {10.5f, std::string(gui::kProportional)}, t.muted_text, gui::LabelFit::single_line);
    // The clear button appears for a stage flag of exactly 1.
    if (stage_flag == 1) {
        // Shares the header rectangle with the label but fills it from the right; the rectangle is
        // then committed once for both.
        gui::Ui end = row.child_in_rect("recent-clear", header, gui::Layout::right_to_left().with_cross(gui::Align::center));
        Button clear = Button::ghost(words.clear_recent);
        clear.size = 1;
        if (clear.show(end).clicked) pick.kind = RecentPick::Kind::clear;
    }
    ui.commit_rect(header);
    ui.add_space(6.0f);
    gui::Ui list = ui.child_at_cursor("recent-list", gui::Layout::top_down());
    // Without vertical spacing the rows and the dividers between them touch.
    list.set_item_spacing({list.item_spacing().x, 0.0f});
    dialogs::divider(list, t);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) dialogs::soft_divider(list, t);
        // The id comes from the position and not from the path, so the same path listed twice
        // still gives two separate widgets.
        if (recent_row(list, t, ui.id().with("recent").with(static_cast<std::uint64_t>(i)), entries[i])) {
            // Replaces a clear pick made above, since the rows run after the header.
            pick = {RecentPick::Kind::path, entries[i]};
        }
    }
    dialogs::divider(list, t);
    ui.commit_child(list);
    return pick;
}

}  // namespace velmora::kit
