/*
 * Shows the about dialog on a sheet and turns the clicks of one pass into one decision. show gives
 * the sheet two callbacks, body and footer, which report through references to its local flags;
 * decide ranks those flags once the sheet has returned, and decision_latch carries the result over
 * a discarded pass. The facts are drawn by info_row and the path by path_label, with dividers
 * between them. footer lets the record measure itself to choose between one row and a stack.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/dialog_text.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"

// The about dialog on the kit's dialog sheet: its body, the facts and the footer.
namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;
using dialog_text::alpha_byte;
using dialog_text::monospace;
using dialog_text::proportional;

// Returns whether the path's open button was clicked, which is false when there is no path. The
// vertical spacing is set to zero so that the rows and dividers meet without gaps.
bool facts_body(gui::Ui& ui, const vantle::Theme& t, const AboutDialog& d, const dialogs::DialogTexts& texts) {
    ui.set_min_width(std::max(ui.available_size().x, 180.0f));
    ui.set_item_spacing({ui.item_spacing().x, 0.0f});
    for (std::size_t i = 0; i < d.facts.size(); ++i) {
        if (i > 0) vantle::dialogs::sheet_divider(ui, t);
        const AboutFact& f = d.facts[i];
        // The index is part of the id, so two facts with the same label still have separate hover
        // states.
        dialogs::info_row(ui, t, d.id.with("spec-fact").with(static_cast<std::uint64_t>(i)), f.label, f.value,
                          f.monospace);
    }
    if (!d.path_entry) return false;
    if (!d.facts.empty()) vantle::dialogs::sheet_divider(ui, t);
    return dialogs::path_label(ui, t, texts, *d.path_entry);
}

void body(gui::Ui& ui, const vantle::Theme& t, const AboutDialog& d, const dialogs::DialogTexts& texts,
          const std::function<void(gui::Ui&)>& extra, bool& copied, bool& open_folder) {
    ui.set_min_width(ui.available_size().x);
    // Only a result of 1 from the info section counts as a copy.
    copied = d.info_section(ui, t, texts) == 1;
    ui.add_space(14.0f);
    const bool has_facts = !d.facts.empty() || d.path_entry.has_value();
    open_folder = vantle::dialogs::framed_section(ui, t, has_facts,
                                                  [&](gui::Ui& section) { return facts_body(section, t, d, texts); });
    // Calling an empty std::function would throw, so the divider and its spacing are skipped along
    // with it.
    if (!extra) return;
    ui.add_space(14.0f);
    dialogs::divider(ui, t);
    ui.add_space(12.0f);
    extra(ui);
}

void footer(gui::Ui& ui, const vantle::Theme& t, const AboutDialog& d, const dialogs::DialogTexts& texts,
            std::uint8_t& choice) {
    const bool buttons = d.show_notices || d.show_shortcuts;
    if (d.footer_is_column(gui::fonts(ui.ctx()), texts, ui.available_size().x)) {
        // Stacked: the buttons first, the links under them.
        ui.vertical([&](gui::Ui& col) {
            col.set_item_spacing({col.item_spacing().x, 6.0f});
            // Wrapping rows, so buttons or links too wide even for a line of their own can flow on
            // to the next.
            col.with_layout(gui::Layout::wrapping_row().with_cross(gui::Align::center),
                            [&](gui::Ui& row) { d.footer_buttons(row, texts, choice, false); });
            col.with_layout(gui::Layout::wrapping_row().with_cross(gui::Align::center),
                            [&](gui::Ui& row) { d.links(row, t, texts); });
        });
        return;
    }
    // One row: the links straight in the footer's row, centred on it like the buttons.
    d.links(ui, t, texts);
    if (!buttons) return;
    // Widgets added first land at the right edge here. The last argument follows the direction:
    // true in this right-to-left row, false in the wrapping row above.
    ui.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center),
                   [&](gui::Ui& end) { d.footer_buttons(end, texts, choice, true); });
}

}  // namespace

AboutDecision AboutDialog::show(gui::Context& ctx, const std::function<void(gui::Ui&)>& extra) const {
    const dialogs::DialogTexts& texts = dialogs::texts(ctx);
    const vantle::Theme t = th::current_for_ctx(ctx);
    DialogSheet sheet;
    sheet.id = id;
    sheet.width = sheet_width(width_points);
    sheet.header.band = false;
    sheet.header.close_button = true;
    sheet.header.close_label = texts.close;
    bool copied = false;
    bool open_folder = false;
    std::uint8_t choice = 0;
    const SheetOutcome out = sheet.show(
        ctx, [&](gui::Ui& b) { body(b, t, *this, texts, extra, copied, open_folder); },
        [&](gui::Ui& f) { footer(f, t, *this, texts, choice); });
    // Latched against 0 under a key of its own, so a click seen in a discarded pass is reported by
    // the next kept one and not lost.
    return decision_latch(ctx, id.with("decision"), std::uint8_t{0},
                          decide(copied, open_folder, choice, out.close_requested));
}

namespace dialogs {

// Draws a row 28 points high with the label at the left and the value at the right. A value that
// does not fit is cut with an ellipsis and offered in full as a tooltip.
void info_row(gui::Ui& ui, const vantle::Theme& t, gui::WidgetId id, std::string_view label_text,
              std::string_view value, bool mono) {
    gui::Context& ctx = ui.ctx();
    const gui::Response r = ui.allocate_exact_size({std::max(ui.available_size().x, 160.0f), 28.0f},
                                                   gui::Sense::hover(), id);
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::Label, label_text);
    // The node carries the full value, even when the painted text is shortened.
    node.value = std::string(value);
    node.rect = r.rect;
    // Advanced before the visibility test, so the fade keeps its timing while the row is scrolled
    // out of view.
    const float h = vantle::animation::ease_toggle(ctx, id, r.hovered);
    const Rect rect = r.rect;
    gui::Fonts& fonts = gui::fonts(ctx);
    const auto name = vantle::text::layout_job(fonts, label_text, proportional(11.8f));
    const float label_end = rect.min.x + 12.0f + name->size().x;
    // In a row 300 wide with a label of 80, label_end is 92 and the value gets 288 - 106 = 182.
    // The floor of 60 leaves part of the value readable next to a very long label.
    const vantle::text::FittedText shown = vantle::text::fit_with_ellipsis(
        fonts, value, mono ? monospace(11.5f) : proportional(11.8f),
        std::max(rect.max.x - 12.0f - (label_end + 14.0f), 60.0f));
    if (ui.clip_rect().intersects(rect)) {
        gui::Painter& p = ui.painter();
        // An almost faded highlight is not painted. At h = 0.5 in a dark theme the alpha is 75.
        if (h > 0.005f) {
            p.rect_filled({{rect.min.x + 4.0f, rect.min.y + 1.0f}, {rect.max.x - 4.0f, rect.max.y - 1.0f}},
                          gui::CornerRadii::same(6),
                          th::with_alpha(t.subtle_fill, alpha_byte(h * (t.dark ? 150.0f : 130.0f))));
        }
        const float cy = rect.center().y;
        vantle::text::paint_fitted(p, {rect.min.x + 12.0f, cy - name->size().y / 2.0f}, *name, t.muted_text);
        const Vec2 size = shown.galley->size();
        // Right-aligned, but never closer than 10 to the label. When the floor of 60 applies in a
        // row 160 wide with a label of 100, the value starts at 122 and not at 88, where it would
        // cover the label.
        const float x = std::max(rect.max.x - 12.0f - size.x, label_end + 10.0f);
        vantle::text::paint_fitted(p, {x, cy - size.y / 2.0f}, *shown.galley, t.text);
    }
    if (shown.shortened) gui::hover_tooltip(r, value);
}

// Draws a label with its path below and an open button beside them. It only reports the click;
// opening the folder is left to the caller. The shortened path is what is painted, while the
// tooltip and the accessibility value hold the full one.
bool path_label(gui::Ui& ui, const vantle::Theme& t, const DialogTexts& texts, const AboutPath& entry) {
    const std::string shortened = recent::shorten_home(entry.path);
    bool clicked = false;
    gui::Frame frame;
    frame.inner_margin = {12.0f, 8.0f, 6.0f, 6.0f};
    frame.show(ui, [&](gui::Ui& inner) {
        gui::Fonts& fonts = gui::fonts(inner.ctx());
        const float width = std::max(inner.available_size().x, 160.0f);
        const auto name = vantle::text::layout_job(fonts, entry.label, proportional(11.2f));
        const float line = fonts.row_height(monospace(11.3f));
        // The 2 matches the item spacing set on the column below; change both together.
        const float height = name->size().y + 2.0f + line;
        const Rect row = Rect::from_min_size(inner.cursor(), {width, height});
        // The button first, so the path knows how much room is left beside it.
        gui::Ui end = inner.child_in_rect("open", row, gui::Layout::right_to_left().with_cross(gui::Align::center));
        Button b = Button::ghost(texts.open_folder);
        b.size = 1;
        b.leading_icon = vantle::icons::kOpenFolder;
        clicked = b.show(end).clicked;
        // What the button leaves, less a gap of 10: with a width of 300 and a button of 90 the
        // path gets 200. It is never given less than 40.
        const float room = std::max(width - end.min_rect().width() - 10.0f, 40.0f);
        gui::Ui col = inner.child_in_rect("path", Rect::from_min_size(row.min, {room, height}), gui::Layout::top_down());
        col.set_item_spacing({col.item_spacing().x, 2.0f});
        const gui::Response title = col.allocate_exact_size(name->size(), gui::Sense::hover());
        vantle::text::paint_fitted(col.painter(), title.rect.min, *name, t.muted_text);
        const vantle::text::FittedText path = vantle::text::fit_with_ellipsis(fonts, shortened, monospace(11.3f), room);
        const gui::Response shown = col.allocate_exact_size(path.galley->size(), gui::Sense::hover());
        gui::AccessNode& node = col.ctx().accessibility().add(col.next_auto_id(), gui::AccessRole::Label, shortened);
        node.value = std::string(entry.path);
        node.rect = shown.rect;
        vantle::text::paint_fitted(col.painter(), shown.rect.min, *path.galley, t.text);
        // Unlike in info_row, the tooltip does not depend on the fit, because shortening the path
        // can hide part of it even when the text fits.
        gui::hover_tooltip(shown, entry.path);
        // Commits the union of the row and both children, so that a button taller than the two
        // text lines is covered too.
        inner.commit_rect(row.union_with(end.min_rect()).union_with(col.min_rect()));
    });
    return clicked;
}

}  // namespace dialogs

}  // namespace velmora::kit
