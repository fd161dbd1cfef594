/*
 * Draws the dialog anew each frame from state held in the context's memory. show() opens the sheet
 * and runs content() inside it; content() loads the state, filters, lets the search field and
 * chips change the state, filters again if they did, and draws either the list or the empty
 * message. It stores the state last, so edits from all of these controls reach the next frame.
 * Column and cap widths come from the measuring functions beside filter(), and paint_key_caps must
 * lay out its items just as they measure them.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/dialog_text.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

// The keyboard-shortcuts dialog on the kit's dialog sheet: search, category chips, the
// list with its key caps, and the empty state.
namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;
using dialog_text::alpha_byte;
using dialog_text::monospace;
using dialog_text::proportional;

// Must equal the gap in caps_width, or the painted caps will not fill the width reserved for them.
constexpr float kGap = 4.0f;

// Paints `text` with its left edge at `x`, centred on `cy`; gives its width.
float paint_centred(gui::Painter& p, gui::Fonts& fonts, std::string_view text, const gui::FontId& font, float x,
                    float cy, Color32 colour) {
    const auto galley = vantle::text::layout_job(fonts, text, font);
    vantle::text::paint_fitted(p, {x, cy - galley->size().y / 2.0f}, *galley, colour);
    return galley->size().x;
}

// Paints from back to front: the full cap in the edge colour, the face, its outline, a highlight
// and the label. `h` is the hover strength from 0 to 1 and shifts the face, outline and label
// towards the accent colours.
void paint_cap(gui::Painter& painter, gui::Fonts& fonts, const vantle::Theme& t, std::string_view name, Rect cap,
               float h) {
    const bool d = t.dark;
    gui::Painter p = painter.with_clip(cap.intersect(painter.clip()));
    p.rect_filled(cap, gui::CornerRadii::same(6),
                  d ? th::mix_toward_gray(t.window_background, 0, 0.25f) : th::mix(t.border, t.text, 0.10f));
    // The face stops 2 short of the bottom, which leaves a strip of the layer below visible as the
    // key's lower edge. The label is centred on the face, not on the whole cap.
    const Rect face{cap.min, {cap.max.x, cap.max.y - 2.0f}};
    const Color32 base = d ? th::mix(t.subtle_fill, t.text, 0.07f) : th::mix(t.panel_surface, Color32::white(), 0.72f);
    p.rect_filled(face, gui::CornerRadii::same(5), th::mix(base, t.accent, (d ? 0.14f : 0.08f) * h));
    const Color32 edge = th::mix(t.border, t.text, d ? 0.16f : 0.09f);
    p.rect_stroke(face, gui::CornerRadii::same(5), {1.0f, th::mix(edge, t.accent_strong, 0.65f * h)},
                  gui::StrokeKind::inside);
    // Inset by 5, the face's corner radius, so that the highlight stays on the straight part of
    // the top edge.
    p.line({cap.min.x + 5.0f, cap.min.y + 1.0f}, {cap.max.x - 5.0f, cap.min.y + 1.0f},
           {1.0f, Color32::from_white_alpha(d ? 24 : 210)});
    const auto galley = vantle::text::layout_job(fonts, name, monospace(11.0f));
    const Vec2 at = face.center() - galley->size() * 0.5f;
    vantle::text::paint_fitted(p, at, *galley, th::mix(t.text, t.accent_strong, 0.45f * h));
}

// Edits `query` in place through the pointer and returns true when it was typed in or cleared,
// which tells content() to filter again.
bool search_field(gui::Ui& ui, const dialogs::DialogTexts& texts, std::string& query) {
    SearchField f;
    f.width = std::max(ui.available_size().x, 180.0f);
    f.id_salt = "dk-sc-search";
    f.text = &query;
    f.placeholder = texts.shortcuts_filter;
    f.clear_label = texts.clear;
    f.size = 2;
    const SearchResponse r = f.show(ui);
    return r.response.changed || r.cleared;
}

// The chips act as a single choice that can be switched off: a click on the selected chip clears
// the category, a click on another replaces it.
bool category_chips(gui::Ui& ui, const std::vector<ShortcutCategory>& categories, ShortcutState& state) {
    bool clicked = false;
    ui.with_layout(gui::Layout::wrapping_row(), [&](gui::Ui& row) {
        row.set_item_spacing({6.0f, 6.0f});
        for (std::size_t i = 0; i < categories.size(); ++i) {
            Chip chip;
            chip.label = categories[i].title;
            chip.leading_icon = categories[i].icon;
            chip.remove_tooltip = "Remove";
            chip.size = 1;
            chip.selected = state.category == i;
            if (!chip.show(row).response.clicked) continue;
            // chip.selected still holds the value from before the click, so it tells whether to
            // clear or to set. Chips up to this one were already drawn with the old selection,
            // which is why content() asks for a repaint.
            state.category = chip.selected ? std::nullopt : std::optional<std::size_t>(i);
            clicked = true;
        }
    });
    return clicked;
}

void empty_state(gui::Ui& ui, const vantle::Theme& t, const std::string& message, ShortcutState& state,
                 std::string_view clear_label) {
    ui.with_layout(gui::Layout::top_down().with_cross(gui::Align::center), [&](gui::Ui& col) {
        col.add_space(28.0f);
        const gui::Response icon = col.allocate_exact_size({22.0f, 22.0f}, gui::Sense::hover());
        vantle::icons::paint(vantle::icons::kMagnifier, col.painter(), icon.rect, t.muted_text.faded(0.65f));
        col.add_space(8.0f);
        label(col, message, proportional(12.5f), t.muted_text, gui::LabelFit::wrap);
        // The button appears only if there is something to reset; a dialog with no categories and
        // no query shows just the message.
        if (!state.query.empty() || state.category) {
            col.add_space(10.0f);
            Button b = Button::ghost(clear_label);
            b.size = 1;
            b.leading_icon = vantle::icons::kCross;
            if (b.show(col).clicked) {
                // Only the local state changes here. content() stores it after this call, and the
                // repaint then shows the full list.
                state.query.clear();
                state.category.reset();
                col.ctx().request_repaint();
            }
        }
        col.add_space(24.0f);
    });
}

// `shown` is the number of rows left by the filter, not the size of the category.
void category_heading(gui::Ui& ui, const vantle::Theme& t, const ShortcutCategory& category, std::size_t shown) {
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const auto title = vantle::text::layout_job(fonts, category.title, {11.5f, std::string(gui::kProportional)});
    const auto count = vantle::text::layout_job(fonts, std::to_string(shown), ui.style().font(gui::TextStyle::monospace));
    const float height = std::max({13.0f, title->size().y, count->size().y});
    const gui::Response r = ui.allocate_exact_size({std::max(ui.available_size().x, 1.0f), height}, gui::Sense::hover());
    // The space is allocated before this test, so headings scrolled out of view still count
    // towards the list's height.
    if (!ui.clip_rect().intersects(r.rect)) return;
    gui::Painter& p = ui.painter();
    const float cy = r.rect.center().y;
    float x = r.rect.min.x + 8.0f;
    vantle::icons::paint(category.icon, p, Rect::from_min_size({x, cy - 6.5f}, {13.0f, 13.0f}), t.accent_strong);
    x += 13.0f + 6.0f;
    vantle::text::paint_fitted(p, {x, cy - title->size().y / 2.0f}, *title, t.muted_text);
    vantle::text::paint_fitted(p, {r.rect.max.x - 8.0f - count->size().x, cy - count->size().y / 2.0f}, *count,
                               t.muted_text.faded(0.72f));
}

// Takes the filtered rows but reads labels, titles and icons from the dialog's own categories
// through the stored indices, so `shown` must come from the same `d.categories`.
void category_list(gui::Ui& ui, const vantle::Theme& t, const ShortcutsDialog& d, const ShortcutFilter& shown,
                   float key_column) {
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    for (std::size_t c = 0; c < shown.categories.size(); ++c) {
        const FilteredCategory& fc = shown.categories[c];
        const ShortcutCategory& category = d.categories[fc.index];
        if (c > 0) {
            ui.add_space(8.0f);
            dialogs::divider(ui, t);
            ui.add_space(10.0f);
        }
        category_heading(ui, t, category, fc.rows.size());
        ui.add_space(4.0f);
        ui.set_item_spacing({ui.item_spacing().x, 2.0f});
        for (const FilteredRow& row : fc.rows) {
            const ShortcutRow& source = category.rows[row.index];
            // Built from the unfiltered indices, so a row keeps its id, and with it its hover
            // animation, while typing changes its position in the list.
            const gui::WidgetId id = d.id.with("dk-sc-row").with(static_cast<std::uint64_t>(fc.index)).with(
                static_cast<std::uint64_t>(row.index));
            const float width = std::max(ui.available_size().x, 220.0f);
            // What is left for the label after the 8 inset on both sides, the key column and 20 of
            // spacing. A width of 500 with a key column of 160 leaves 304; in narrow rows the
            // minimum of 100 takes over.
            const float budget = std::max(width - 16.0f - key_column - 20.0f, 100.0f);
            const auto text = fonts.layout_wrapped(source.label, proportional(12.5f), budget);
            const gui::Response r =
                ui.allocate_exact_size({width, std::max(text->size().y + 12.0f, 32.0f)}, gui::Sense::hover(), id);
            // Added before the visibility test, so rows outside the clip are still in the
            // accessibility tree, with the converted keys as their value.
            gui::AccessNode& node = ui.ctx().accessibility().add(r.id, gui::AccessRole::ListItem, source.label);
            node.value = row.keys;
            node.rect = r.rect;
            const float h = vantle::animation::ease_toggle(ui.ctx(), id, r.hovered);
            const Rect rect = r.rect;
            if (!ui.clip_rect().intersects(rect)) continue;
            gui::Painter& p = ui.painter();
            if (h > 0.005f) {
                p.rect_filled(rect, gui::CornerRadii::same(7),
                              th::with_alpha(t.subtle_fill, alpha_byte(h * (t.dark ? 200.0f : 180.0f))));
            }
            const float cy = rect.center().y;
            vantle::text::paint_fitted(p, {rect.min.x + 8.0f, cy - text->size().y / 2.0f}, *text, t.text);
            const float right = rect.max.x - 8.0f;
            const float caps = ShortcutsDialog::caps_width(fonts, row.keys);
            // Caps are aligned to the right but never start within 10 of the label's space. At
            // width 220 with a key column of 156 the label keeps its minimum of 100, so the caps
            // start at 118 instead of 56.
            const float x = std::max(right - std::min(key_column, caps), rect.min.x + 8.0f + budget + 10.0f);
            const Rect cell{{x, cy - 12.0f}, {x + std::max(right - x, 40.0f), cy + 12.0f}};
            // Caps wider than the column start at its left edge and are cut off on the right
            // instead of running over the row's border.
            gui::Painter clipped = p.with_clip(cell.intersect(p.clip()));
            ShortcutsDialog::paint_key_caps(clipped, fonts, t, row.keys, x, cy, h);
        }
    }
}

}  // namespace

// Lays out from left to right and returns the width used. With caps 42 and 26 wide and a plus of
// 6, "Ctrl+K" puts them at 0, 56 and 46 and returns 82. Changes to sizes, padding or gaps here
// must be made in caps_width too.
float ShortcutsDialog::paint_key_caps(gui::Painter& p, gui::Fonts& fonts, const vantle::Theme& t,
                                      std::string_view keys, float left, float cy, float hover) {
    const float h = std::clamp(hover, 0.0f, 1.0f);
    float x = left;
    bool first = true;
    // Every item after the first starts one gap further on.
    const auto gap = [&] {
        if (!first) x += kGap;
        first = false;
    };
    const auto separator = [&](std::string_view text, float size, float opacity) {
        gap();
        x += paint_centred(p, fonts, text, proportional(size), x, cy, th::scale_bytes(t.muted_text, opacity));
    };
    bool first_alt = true;
    for (std::string_view alt : alternatives(keys)) {
        if (!first_alt) separator("/", 11.0f, 0.6f);
        first_alt = false;
        bool first_key = true;
        for (std::string_view key : key_caps(alt)) {
            if (!first_key) separator("+", 10.5f, 0.75f);
            first_key = false;
            // Called before the cap is placed, as separator() does before its text, so gaps fall
            // between items and none precedes the first.
            gap();
            const float w = std::max(vantle::text::measure_width(fonts, key, monospace(11.0f)) + 16.0f, 26.0f);
            paint_cap(p, fonts, t, key, {{x, cy - 12.0f}, {x + w, cy + 12.0f}}, h);
            x += w;
        }
    }
    return x - left;
}

void ShortcutsDialog::content(gui::Ui& ui) const {
    gui::Context& ctx = ui.ctx();
    const vantle::Theme t = th::current(ui);
    const dialogs::DialogTexts& texts = dialogs::texts(ctx);
    ui.set_min_width(ui.available_size().x);
    const float available = ui.available_size().x;
    // Room for the field's outline above it, inside the body's clip.
    ui.add_space(2.0f);
    // The first filtering uses the stored query; the second runs only if the field changed it, so
    // the list below already matches what was typed in this frame.
    ShortcutState state = load_state(ctx, id, categories.size());
    ShortcutFilter shown = filter(categories, state.query, state.category);
    if (search_field(ui, texts, state.query)) shown = filter(categories, state.query, state.category);
    // With a single category a chip could not narrow anything, so the row is left out.
    if (categories.size() > 1) {
        ui.add_space(7.0f);
        if (category_chips(ui, categories, state)) {
            shown = filter(categories, state.query, state.category);
            ctx.request_repaint();
        }
    }
    ui.add_space(10.0f);
    dialogs::divider(ui, t);
    ui.add_space(8.0f);
    if (!shown.categories.empty()) {
        // Measured over all the rows left by the filter, including those scrolled out of view, so
        // the column stays put while scrolling and changes only with the filter or the available
        // width.
        const float key_column = key_column_width(available, widest_caps(gui::fonts(ctx), shown));
        gui::ScrollArea::vertical_only(id.with("dk-sc-list"))
            .max_height(350.0f)
            .shrink_to_content(false, true)
            .show(ui, [&](gui::Ui& list) {
                scroll::keyboard_paging(list);
                category_list(list, t, *this, shown, key_column);
            });
    } else {
        empty_state(ui, t, empty_message(texts, state.query), state, texts.clear);
    }
    // Must stay after the field, the chips and the empty state, since each of them may have
    // changed `state`.
    store_query(ctx, id, state);
}

// Returns true when the latch reports the close as decided. The method is const because the search
// state is in the context under `id`, so dialogs that share an id share their search.
bool ShortcutsDialog::show(gui::Context& ctx) const {
    const dialogs::DialogTexts& texts = dialogs::texts(ctx);
    DialogSheet sheet;
    sheet.id = id;
    // A NaN or infinite width falls back to 520; finite ones are raised to at least 240.
    sheet.width = std::isfinite(width) ? std::max(width, 240.0f) : 520.0f;
    sheet.header.band = true;
    sheet.header.icon = vantle::icons::kKeyboard;
    sheet.header.tone = 1;
    sheet.header.close_button = true;
    sheet.header.close_label = texts.close;
    sheet.header.title = title.value_or(texts.shortcuts_title);
    sheet.header.subtitle = subtitle.value_or(texts.shortcuts_subtitle);
    const SheetOutcome out = sheet.show(ctx, [&](gui::Ui& body) { content(body); });
    if (!decision_latch(ctx, id.with("dk-sc-close"), false, out.close_requested)) return false;
    // Has to follow sheet.show, whose content callback stores the state while drawing; cleared
    // earlier, it would be written back. The next opening then starts without a query or category.
    clear_state(ctx, id);
    return true;
}

}  // namespace velmora::kit
