#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

// The keyboard-shortcuts dialog's data, its filter, key-cap splitting and kept state.
namespace velmora::kit {

struct ShortcutRow {
    // Alternatives separated by " / ", each key names joined by "+".
    std::string_view keys;
    std::string_view label;
};

struct ShortcutCategory {
    std::string_view title;
    vantle::Icon icon = vantle::icons::kNone;
    std::vector<ShortcutRow> rows;
};

struct FilteredRow {
    std::size_t index = 0;
    // The key text with its modifier names normalised; what the row shows.
    std::string keys;
};

struct FilteredCategory {
    // Position in the unfiltered list.
    std::size_t index = 0;
    std::vector<FilteredRow> rows;
};

struct ShortcutFilter {
    std::vector<FilteredCategory> categories;
    std::size_t matched = 0;
    std::size_t total = 0;
};

struct ShortcutState {
    std::string query;
    std::optional<std::size_t> category;
};

struct ShortcutsDialog {
    gui::WidgetId id;
    std::optional<std::string_view> title;
    std::optional<std::string_view> subtitle;
    std::vector<ShortcutCategory> categories;
    float width = 520.0f;

    // Shows the dialog; true once when it asked to close (its kept search is then dropped).
    bool ui(gui::Context& ctx) const { return show(ctx); }
    bool show(gui::Context& ctx) const;
    // The sheet's body: search, category chips and the filtered list or the empty state.
    void content(gui::Ui& ui) const;

    // Paints the caps of a key text from `left` along the centre line `centre_y` at hover
    // amount `hover`; gives the width used.
    static float paint_key_caps(gui::Painter& painter, gui::Fonts& fonts, const vantle::Theme& theme,
                                std::string_view keys, float left, float centre_y, float hover);

    // The search is trimmed and lower-cased; a category out of range counts as none chosen.
    static ShortcutFilter filter(const std::vector<ShortcutCategory>& categories, std::string_view search,
                                 std::optional<std::size_t> category);
    // The trimmed alternatives of a key text.
    static std::vector<std::string_view> alternatives(std::string_view keys);
    // The key names of one alternative; "+" and a trailing "++" keep their plus key.
    static std::vector<std::string_view> key_caps(std::string_view alternative);

    // The message shown when nothing matches: the no-match text with the trimmed search,
    // or "No matching results" without a search.
    static std::string empty_message(const dialogs::DialogTexts& texts, std::string_view search);

    // The width of a key text's caps, separators and 4-point gaps.
    static float caps_width(gui::Fonts& fonts, std::string_view keys);
    // The larger of `so_far` and the row's key-cap width; a NaN `so_far` takes the width.
    static float caps_width(gui::Fonts& fonts, std::string_view keys, float so_far);
    // The widest key-cap group over the shown rows, starting from `start` (a NaN start
    // takes the first row's width).
    static float widest_row(gui::Fonts& fonts, const ShortcutFilter& shown, float start);
    // widest_row from 0: 0 when no row is shown.
    static float widest_caps(gui::Fonts& fonts, const ShortcutFilter& shown);
    // The key column for an available width and the widest group.
    static float key_column_width(float available, float widest);

    static ShortcutState load_state(const gui::Context& ctx, gui::WidgetId id, std::size_t category_count);
    static void store_query(gui::Context& ctx, gui::WidgetId id, const ShortcutState& state);
    static void clear_state(gui::Context& ctx, gui::WidgetId id);
};

namespace shortcuts {

// "Cmd" and "Option" spellings turned into "Ctrl" and "Alt".
std::string modifier_label(std::string_view keys);

}  // namespace shortcuts

namespace i18n {

// Every "{name}" replaced by `value` in one left-to-right pass; inserted text is never rescanned.
std::string replace_placeholder(std::string_view text, std::string_view name, std::string_view value);

}  // namespace i18n

}  // namespace velmora::kit
