/*
 * Lays out one settings row: an icon, title and optional description beside a control, or above it
 * when space is short. show picks the arrangement and hands a region to its body; show_control
 * supplies a body that places both parts. Side by side, the control goes first from the right and
 * the label takes what is left. The control's height is known only after it has run, so
 * centred_control keeps it in the context's memory, where show reads it for the row's height on a
 * later pass.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/discard.hpp"

namespace velmora::kit {

namespace {
constexpr float kIconIndent = 26.0f;  // the 16-point icon slot and 10 points of spacing
// Under the row's id: the height its control took, once it differs from the row's own.
constexpr std::string_view kControlHeightKey = "control-height";
}  // namespace

// Gives the label 48 % of the row but at least 120 points: 500 gives 240, while 200 gives 96,
// which is raised to 120. A NaN width also ends at 120, since std::fmax drops a NaN operand.
float SettingsRow::label_width(float available) { return std::fmax(0.48f * std::fmax(available, 120.0f), 120.0f); }

float SettingsRow::column_width(float width) const {
    return std::max(width - (icon != vantle::icons::kNone ? kIconIndent : 0.0f), 40.0f);
}

// Wraps the text at the same column width that label_area later passes to label_cell, so the
// reserved height fits the drawn text. Two points separate title and description, and an icon
// keeps the result at 24 or more.
float SettingsRow::measure_label(gui::Ui& ui, float width) const {
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const float column = column_width(width);
    float h = fonts.layout_wrapped(title, gui::FontId{kTitleSize, std::string(gui::kProportional)}, column)->size().y;
    if (has_description())
        h += fonts.layout_wrapped(*description, gui::FontId{kDescriptionSize, std::string(gui::kProportional)}, column)
                 ->size()
                 .y +
             2.0f;
    return icon != vantle::icons::kNone ? std::max(h, 24.0f) : h;
}

void SettingsRow::label_cell(gui::Ui& ui, const LabelCell& cell) {
    // This 10-point gap and the 16-point slot below add up to kIconIndent. Change them together,
    // or the text is measured at the wrong width.
    ui.set_item_spacing({10.0f, ui.item_spacing().y});
    if (cell.icon != vantle::icons::kNone) {
        const gui::Response slot = ui.allocate_exact_size({16.0f, 16.0f}, gui::Sense::hover());
        vantle::icons::paint(cell.icon, ui.painter(), gui::Rect::from_center_size(slot.rect.center(), {15.0f, 15.0f}),
                             cell.icon_colour);
    }
    // A top-down column starts at the top of the cell: move it down to the cell's centre line.
    gui::Ui column = ui.child_at_cursor("label-column", gui::Layout::top_down());
    const float text_h = column_height(column, cell.title, cell.description, cell.column_width);
    column.add_space(std::max((ui.max_rect().height() - text_h) * 0.5f, 0.0f));
    label_column(column, cell.title, cell.description, cell.description_colour, cell.column_width);
    ui.commit_child(column);
}

gui::Response SettingsRow::label_area(gui::Ui& ui, const vantle::Theme& t, float width) const {
    const float w = std::max(width, 0.0f);
    const gui::Rect rect = ui.allocate_exact_space({w, measure_label(ui, w)});
    gui::Ui area = ui.child_in_rect("settings-label", rect, gui::Layout::centered_across(gui::Direction::left_to_right));
    label_cell(area, {icon, t.accent_strong, title, description.value_or(std::string_view{}), t.muted_text, column_width(w)});
    return ui.interact(rect, area.id(), gui::Sense::hover());
}

gui::Response SettingsRow::label_area(gui::Ui& ui) const {
    return label_area(ui, vantle::theme::current(ui), ui.available_size().x);
}

gui::Response SettingsRow::show(gui::Ui& ui, const Body& body) const {
    const float available = ui.available_size().x;
    const gui::WidgetId id = row_id(ui);
    if (available < threshold()) {
        gui::Ui stack = ui.child_at_cursor("settings-stack", gui::Layout::top_down());
        body(stack, true);
        ui.commit_child(stack);
        return ui.interact(stack.min_rect(), id, gui::Sense::hover());
    }
    const float row_w = std::fmax(available, 120.0f);
    // Zero until centred_control has stored a height, and zero cannot win the maximum below.
    const float control_h = ui.ctx().memory().get_or_default<float>(id.with(kControlHeightKey), 0.0f);
    const float h =
        std::max({measure_label(ui, label_width(available)), ui.spacing().interact_size.y, 28.0f, control_h});
    const gui::Rect rect = ui.allocate_exact_space({row_w, h});
    gui::Ui row = ui.child_in_rect("settings-row", rect, gui::Layout::centered_across(gui::Direction::right_to_left));
    body(row, false);
    return ui.interact(rect, id, gui::Sense::hover());
}

void SettingsRow::centred_control(gui::Ui& row, const std::function<void(gui::Ui&)>& control) const {
    // The control runs top-aligned in a region of the height it took last time, centred in
    // the row; a region placing its own items at its top is centred that way too. When the
    // height differs, it is remembered and the pass laid out again.
    gui::Context& ctx = row.ctx();
    // Has to be the key that show reads. The row is a child of the Ui given to show, so the id
    // comes from the parent.
    const gui::WidgetId key = row_id(*row.parent()).with(kControlHeightKey);
    const gui::Rect r = row.max_rect();
    const float known = ctx.memory().get_or_default<float>(key, 0.0f);
    const float assumed = known > 0.0f ? known : r.height();
    const float top = r.center().y - assumed * 0.5f;
    gui::Ui cell = row.child_in_rect("settings-control", {{r.min.x, top}, {row.cursor().x, top + assumed}},
                                     gui::Layout::right_to_left().with_cross(gui::Align::min));
    control(cell);
    row.commit_child(cell);
    // With a 40-point row and a 24-point control, the first pass assumes 40 and uses 24. That is
    // stored, and the next pass starts the region 12 points above the row's centre.
    const float used = cell.min_rect().max.y - top;
    if (std::fabs(used - assumed) <= 0.25f) return;
    if (used > 0.0f) {
        ctx.memory().insert<float>(key, used);
    } else {
        // A control that took no height leaves no entry, so the next pass starts again from the
        // row's own height.
        ctx.memory().remove<float>(key);
    }
    bounded_discard(ctx, key, "settings row follows its control's height", {0.0f, used});
}

gui::Response SettingsRow::show_control(gui::Ui& ui, const std::function<void(gui::Ui&)>& control) const {
    return show(ui, [&](gui::Ui& region, bool stacked) {
        if (stacked) {
            label_area(region);
            control(region);
            return;
        }
        // The region runs right to left, so the control must come first; the label then fills the
        // width still available.
        centred_control(region, control);
        label_area(region);
    });
}

}  // namespace velmora::kit
