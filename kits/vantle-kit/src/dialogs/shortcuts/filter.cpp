/*
 * Turns the dialog's raw shortcut data into what the widget code draws, and keeps the search state
 * between frames. filter() matches rows against the query and the chosen category and converts
 * their key text with modifier_label. alternatives() and key_caps() then split that text into
 * single caps, which caps_width() measures so that key_column_width() can size the column. The
 * query and category live in the context's memory under the dialog's id, through load_state,
 * store_query and clear_state.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

// load_state, store_query and clear_state must agree on these two keys and on the types stored
// under them, std::string and std::size_t.
constexpr std::string_view kQueryKey = "dk-sc-query";
constexpr std::string_view kCategoryKey = "dk-sc-cat";

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Copies the stretches between hits and puts `to` in place of each hit, so inserted text is never
// searched again. `from` must not be empty, because the scan advances by its length.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at).append(to);
        at = hit + from.size();
    }
    out.append(text, at);
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

namespace shortcuts {

// The pairs run in order, each on the result of the one before, so the combined forms must come
// first. "Ctrl / Cmd+K" becomes "Ctrl+K"; if "Cmd" were replaced first, it would become "Ctrl /
// Ctrl+K" and show as two alternatives.
std::string modifier_label(std::string_view keys) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kReplacements{{
        {"Ctrl / Cmd", "Ctrl"},
        {"Ctrl/Cmd", "Ctrl"},
        {"Cmd+", "Ctrl+"},
        {"Cmd", "Ctrl"},
        {"Option+", "Alt+"},
        {"Option", "Alt"},
    }};
    std::string out(keys);
    for (const auto& [from, to] : kReplacements) out = replace_all(std::move(out), from, to);
    return out;
}

}  // namespace shortcuts

namespace i18n {

// A value that itself contains the token, such as a search for "{query}", is inserted as it is and
// not expanded again.
std::string replace_placeholder(std::string_view text, std::string_view name, std::string_view value) {
    std::string token = "{";
    token.append(name).push_back('}');
    return replace_all(std::string(text), token, value);
}

}  // namespace i18n

// Splits at a slash with a space on both sides, so "Ctrl+K / F3" gives "Ctrl+K" and "F3", while a
// bare "/" stays a key. The result has at least one entry, even for empty input. The views point
// into `keys`, which must outlive them.
std::vector<std::string_view> ShortcutsDialog::alternatives(std::string_view keys) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (std::size_t hit = keys.find(" / "); hit != std::string_view::npos; hit = keys.find(" / ", at)) {
        out.push_back(trim(keys.substr(at, hit - at)));
        at = hit + 3;
    }
    out.push_back(trim(keys.substr(at)));
    return out;
}

std::vector<std::string_view> ShortcutsDialog::key_caps(std::string_view alternative) {
    if (alternative.empty() || alternative == "+") return {alternative};
    // A trailing "++" means the plus key itself: "Ctrl++" gives "Ctrl" and "+". For a bare "++"
    // the recursive call returns one empty cap, which is dropped so that only "+" remains.
    if (alternative.ends_with("++")) {
        std::vector<std::string_view> out = key_caps(alternative.substr(0, alternative.size() - 2));
        if (out.size() == 1 && out.front().empty()) out.clear();
        out.push_back("+");
        return out;
    }
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= alternative.size()) {
        std::size_t hit = alternative.find('+', at);
        if (hit == std::string_view::npos) hit = alternative.size();
        const std::string_view piece = trim(alternative.substr(at, hit - at));
        if (!piece.empty()) out.push_back(piece);
        at = hit + 1;
    }
    // Input with nothing but separators, such as "+ +", comes back whole. The result is therefore
    // never empty, which caps_width relies on.
    if (out.empty()) out.push_back(alternative);
    return out;
}

ShortcutFilter ShortcutsDialog::filter(const std::vector<ShortcutCategory>& categories, std::string_view search,
                                       std::optional<std::size_t> category) {
    const std::string query = vantle::text::lower(trim(search));
    // npos keeps every category, also for an index out of range.
    std::size_t chosen = category.value_or(std::string_view::npos);
    if (chosen >= categories.size()) chosen = std::string_view::npos;
    ShortcutFilter result;
    for (std::size_t c = 0; c < categories.size(); ++c) {
        const ShortcutCategory& cat = categories[c];
        // Counted before the category check, so total covers every row, whatever the query or chip
        // leaves out.
        result.total += cat.rows.size();
        if (chosen != std::string_view::npos && chosen != c) continue;
        // A hit in the title keeps all rows of that category, and an empty query counts as such a
        // hit.
        const bool title_match = query.empty() || contains(vantle::text::lower(cat.title), query);
        FilteredCategory kept{c, {}};
        for (std::size_t r = 0; r < cat.rows.size(); ++r) {
            std::string shown = shortcuts::modifier_label(cat.rows[r].keys);
            // Both the raw and the converted keys are searched, so "cmd" still finds a row that is
            // shown with "Ctrl".
            const bool match = title_match || contains(vantle::text::lower(cat.rows[r].label), query) ||
                               contains(vantle::text::lower(cat.rows[r].keys), query) ||
                               contains(vantle::text::lower(shown), query);
            // The indices refer to the unfiltered vectors; category_list uses them to find the
            // source row and to build its id.
            if (match) kept.rows.push_back({r, std::move(shown)});
        }
        if (kept.rows.empty()) continue;
        result.matched += kept.rows.size();
        result.categories.push_back(std::move(kept));
    }
    return result;
}

std::string ShortcutsDialog::empty_message(const dialogs::DialogTexts& texts, std::string_view search) {
    const std::string_view query = trim(search);
    if (query.empty()) return std::string(texts.no_results);
    return i18n::replace_placeholder(texts.shortcuts_no_match, "query", query);
}

// Must add up the same items as paint_key_caps: identical font sizes, 16 of padding per cap, a
// minimum of 26 and a gap of 4.
float ShortcutsDialog::caps_width(gui::Fonts& fonts, std::string_view keys) {
    constexpr float gap = 4.0f;
    const auto width = [&fonts](std::string_view text, float size, std::string_view family) {
        return fonts.layout_no_wrap(text, gui::FontId{size, std::string(family)})->size().x;
    };
    float total = 0.0f;
    std::size_t items = 0;
    for (std::string_view alt : alternatives(keys)) {
        if (items > 0) {
            total += width("/", 11.0f, gui::kProportional);
            ++items;
        }
        bool first = true;
        for (std::string_view key : key_caps(alt)) {
            if (!first) {
                total += width("+", 10.5f, gui::kProportional);
                ++items;
            }
            first = false;
            total += std::max(width(key, 11.0f, gui::kMonospace) + 16.0f, 26.0f);
            ++items;
        }
    }
    // "Ctrl+K" is three items, two caps and a plus, so it gets two gaps, or 8. items is at least 1
    // here because neither split returns an empty list; at zero the unsigned subtraction would
    // wrap round.
    return total + gap * static_cast<float>(items - 1);
}

float ShortcutsDialog::caps_width(gui::Fonts& fonts, std::string_view keys, float so_far) {
    return std::fmax(so_far, caps_width(fonts, keys));
}

float ShortcutsDialog::widest_row(gui::Fonts& fonts, const ShortcutFilter& shown, float start) {
    float widest = start;
    for (const FilteredCategory& c : shown.categories) {
        for (const FilteredRow& r : c.rows) widest = caps_width(fonts, r.keys, widest);
    }
    return widest;
}

float ShortcutsDialog::widest_caps(gui::Fonts& fonts, const ShortcutFilter& shown) {
    return widest_row(fonts, shown, 0.0f);
}

// The share of the available width, held between 156 and 276, is only an upper limit; the widest
// caps decide below it, down to 80. With 500 available the limit is 230, so caps of 120 give 120
// and caps of 300 give 230.
float ShortcutsDialog::key_column_width(float available, float widest) {
    return std::min(std::clamp(0.46f * std::max(available, 240.0f), 156.0f, 276.0f), std::max(80.0f, widest));
}

ShortcutState ShortcutsDialog::load_state(const gui::Context& ctx, gui::WidgetId id, std::size_t category_count) {
    ShortcutState state;
    state.query = ctx.memory().get_or_default<std::string>(id.with(kQueryKey));
    const std::optional<std::size_t> chosen = ctx.memory().get<std::size_t>(id.with(kCategoryKey));
    // An index stored when there were more categories is dropped here instead of pointing past the
    // end.
    if (chosen && *chosen < category_count) state.category = chosen;
    return state;
}

void ShortcutsDialog::store_query(gui::Context& ctx, gui::WidgetId id, const ShortcutState& state) {
    ctx.memory().insert(id.with(kQueryKey), state.query);
    if (state.category) {
        ctx.memory().insert(id.with(kCategoryKey), *state.category);
    } else {
        // Without the removal, the next load_state would bring back the category that was just
        // deselected.
        ctx.memory().remove<std::size_t>(id.with(kCategoryKey));
    }
}

void ShortcutsDialog::clear_state(gui::Context& ctx, gui::WidgetId id) {
    ctx.memory().remove<std::string>(id.with(kQueryKey));
    ctx.memory().remove<std::size_t>(id.with(kCategoryKey));
}

}  // namespace velmora::kit
