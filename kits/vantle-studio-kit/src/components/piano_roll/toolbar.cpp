/*
 * Lays out the roll's controls in a wrapping row and writes their changes straight into the view.
 * RollToolbar::strip opens the row and show fills it from left to right, with the editing tools
 * present only when the roll is editable. Widgets act as they are drawn, so a later one sees what
 * an earlier click changed. Framing the selection is the exception: it is only reported through
 * the return value for the caller to carry out. The legend and the hint appear when the row has
 * space left.
 */
#include "velmora/piano_roll/toolbar.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/snap.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace velmora::piano_roll {

namespace {

namespace i18n = kit::i18n;

constexpr float kPanWidth = 64.0f;

// Width left between the cursor and the row's right edge; it shrinks as widgets are added, so each
// check has to be made at the point of use.
float remaining(const gui::Ui& row) { return row.max_rect().max.x - row.cursor().x; }

gui::Response icon_button(gui::Ui& row, std::string_view tooltip, vantle::Icon icon, bool enabled) {
    const kit::IconButton b{tooltip, icon, kit::kNoTone, 2, 0, false};
    if (enabled) return b.ui(row);
    gui::Response r;
    // The response is carried out of the scope, so callers treat enabled and disabled buttons
    // alike.
    row.disabled_scope([&](gui::Ui& off) { r = b.ui(off); });
    return r;
}

}  // namespace

std::string RollToolbar::zoom_text(double zoom, i18n::Language language) {
    // Up to 1.02, and for NaN, the fit text is shown instead of a number.
    if (!(zoom > 1.02)) return std::string(i18n::kit_lookup(language, "roll.fit"));
    char number[32];
    // 2.5 keeps one decimal, while 12.3 shows as 12.
    std::snprintf(number, sizeof number, zoom < 10.0 ? "%.1f" : "%.0f", zoom);
    return i18n::localize_decimal(language, number) + "\u00d7";
}

std::string RollToolbar::row_height_text(float row_height) {
    return std::to_string(kit::saturating_cast<std::int32_t>(std::round(row_height))) + "px";
}

bool RollToolbar::divider_if_room(gui::Ui& row, float width) {
    // The divider needs 10 on top of the width of the group that follows; without that room it is
    // left out.
    if (!(remaining(row) >= width + 10.0f)) return false;
    vantle::widgets::vertical_divider(row);
    return true;
}

float RollToolbar::pan_thumb_width(double zoom) noexcept {
    // NaN, zero and negative zoom count as 1. Zoom 2 gives a thumb of 32, and zoom 8 would give 8
    // but is held at 12 so that it can still be grabbed.
    const double k = zoom == zoom && zoom > 0.0 ? zoom : 1.0;
    return static_cast<float>(std::clamp(kPanWidth / k, 12.0, 64.0));
}

// The order sets the priority: a read-only roll gets the view hint whatever its tool or selection.
std::string_view RollToolbar::hint_key(const PianoRollView& view, bool editable, const RollSelection& selection) {
    if (!editable) return "roll.view_hint";
    if (view.tool == Tool::Draw) return "roll.draw_hint";
    if (selection.ids() != nullptr) return "roll.select_hint";
    return "roll.edit_hint";
}

gui::Response RollToolbar::pan_slider(gui::Ui& row, gui::WidgetId roll, PianoRollView& view, double zoom) {
    gui::Context& ctx = row.ctx();
    const vantle::Theme t = vantle::theme::current(row);
    // At fit there is nothing to pan, and during another interaction the scroll must not change
    // underneath it. A disabled slider still senses hover, which its tooltip needs.
    const bool enabled = zoom > 1.001 && !is_interacting(view);
    const gui::WidgetId id = roll.with("time-pan");
    const gui::Response r =
        row.allocate_exact_size({kPanWidth, 16.0f}, enabled ? gui::Sense::click_and_drag() : gui::Sense::hover(), id);
    const gui::Rect rect = r.rect;
    const float w = pan_thumb_width(zoom);
    const float travel = kPanWidth - w;
    const float scroll = view.scroll == view.scroll ? std::clamp(view.scroll, 0.0f, 1.0f) : 0.0f;
    if (enabled && ctx.pointer().latest_position) {
        const float px = ctx.pointer().latest_position->x;
        const float left = rect.min.x + scroll * travel;
        // Remembers where the thumb was grabbed so that it doesn't jump under the pointer. A press
        // beside the thumb uses half its width, which centres it on the pointer.
        if (ctx.pointer().was_pressed(gui::PointerButton::Primary) && r.pressed)
            ctx.memory().insert(id, px >= left && px <= left + w ? px - left : w / 2.0f);
        // The travel check avoids a division by zero when the thumb fills the track. At zoom 2 the
        // travel is 32, so an offset of 16 and a pointer 32 from the left edge give a scroll of
        // 0.5.
        if ((r.dragged || r.clicked) && travel > 0.0f) {
            const float offset = ctx.memory().get_or_default<float>(id, w / 2.0f);
            view.scroll = std::clamp((px - rect.min.x - offset) / travel, 0.0f, 1.0f);
        }
    }
    if (row.painter().is_visible()) {
        gui::Painter& p = row.painter();
        p.rect({{rect.min.x, rect.min.y + 4.0f}, {rect.max.x, rect.max.y - 4.0f}}, gui::CornerRadii::same(4),
               t.panel_surface, {1.0f, t.border});
        // Read again because the drag above may have changed the scroll; reusing the earlier value
        // would draw the thumb a frame late.
        const float s = view.scroll == view.scroll ? std::clamp(view.scroll, 0.0f, 1.0f) : 0.0f;
        const float left = rect.min.x + s * travel;
        p.rect_filled({{left, rect.min.y + 3.0f}, {left + w, rect.min.y + 13.0f}}, gui::CornerRadii::same(4),
                      enabled ? t.accent : t.border);
    }
    gui::hover_tooltip(r, i18n::kit_text(ctx, "roll.pan"));
    return r;
}

bool RollToolbar::show(gui::Ui& row, PianoRollView& view, const Inputs& in) {
    gui::Context& ctx = row.ctx();
    const vantle::Theme t = vantle::theme::current(row);
    row.set_item_spacing({4.0f, row.item_spacing().y});
    // Stands in for a null selection, so the code below needs no null checks; it must outlive the
    // reference.
    const RollSelection none;
    const RollSelection& selection = in.selection != nullptr ? *in.selection : none;
    if (in.editable) {
        const kit::Segment tools[] = {{i18n::kit_text(ctx, "roll.select"), vantle::icons::kNone, true},
                                      {i18n::kit_text(ctx, "roll.draw"), vantle::icons::kNone, true}};
        std::size_t tool = view.tool == Tool::Draw ? 1 : 0;
        const gui::Response picked = kit::SegmentedControl::create("tool").show(row, tool, tools);
        if (picked.changed) view.tool = tool == 1 ? Tool::Draw : Tool::Select;
        gui::hover_tooltip(picked, i18n::kit_text(ctx, "roll.tools"));
        row.add_space(4.0f);
        gui::label(row, i18n::kit_text(ctx, "roll.snap"));
        std::array<kit::SelectOption, 8> options;
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The menu index is the enum's number, here and in both casts below, so reordering
            // Snap changes what each row selects.
            const SnapLabel l = snap_label(static_cast<Snap>(i));
            options[i] = {std::nullopt, l.catalog_key.empty() ? l.text : i18n::kit_text(ctx, l.catalog_key)};
        }
        kit::Select snap = kit::Select::create("snap");
        snap.width(104.0f);
        snap.popup_width(200.0f);
        std::size_t chosen = static_cast<std::size_t>(view.snap);
        const gui::Response s = snap.show_index(row, chosen, options);
        if (s.changed && chosen < options.size()) view.snap = static_cast<Snap>(chosen);
        gui::hover_tooltip(s, i18n::kit_text(ctx, snap_hint_key));
        divider_if_room(row, 238.0f);
    }
    // Both zoom buttons work from this value, taken before any click. Each step is a factor of 1.5
    // around the middle of the view: 2 becomes 3 or about 1.33.
    const double k = effective_zoom(view, in.length);
    const std::string text = zoom_text(k, i18n::active_language(ctx));
    if (icon_button(row, i18n::kit_text(ctx, "roll.zoom_out"), vantle::icons::kZoomOut, true).clicked)
        set_zoom_around(view, in.length, k / 1.5, 0.5);
    kit::Button reset = kit::Button::ghost(text);
    reset.id_source = "roll-zoom-reset";
    reset.min_width(84.0f);
    const gui::Response r = reset.ui(row);
    gui::hover_tooltip(r, i18n::kit_text(ctx, "roll.reset_zoom"));
    // Resets the row height and scroll as well as the zoom, and marks the viewport as not ready.
    if (r.clicked) {
        view.zoom = 1.0f;
        view.scroll = 0.0f;
        view.row_height = 16.0f;
        view.viewport_ready = false;
    }
    if (icon_button(row, i18n::kit_text(ctx, "roll.zoom_in"), vantle::icons::kZoomIn, true).clicked)
        set_zoom_around(view, in.length, k * 1.5, 0.5);
    // A selection can be non-empty and still have no id list, so null ids allow framing while an
    // empty list doesn't.
    const bool can_frame = !selection.empty() && (selection.ids() == nullptr || !selection.ids()->empty()) &&
                           !is_interacting(view);
    const bool frame = icon_button(row, i18n::kit_text(ctx, "roll.frame"), vantle::icons::kFullScreen, can_frame).clicked && can_frame;
    // The zoom is worked out again because the buttons above may just have changed it.
    pan_slider(row, in.roll, view, effective_zoom(view, in.length));
    divider_if_room(row, 100.0f);
    // Rows stay between 10 and 30 high, and a NaN height goes back to 16.
    const auto clamp_rows = [](float h) { return std::clamp(h == h ? h : 16.0f, 10.0f, 30.0f); };
    if (icon_button(row, i18n::kit_text(ctx, "roll.shorter"), vantle::icons::kMinus, true).clicked) view.row_height = clamp_rows(view.row_height - 2.0f);
    gui::label(row, row_height_text(view.row_height));
    if (icon_button(row, i18n::kit_text(ctx, "roll.taller"), vantle::icons::kPlus, true).clicked) view.row_height = clamp_rows(view.row_height + 2.0f);
    if (in.velocity_colours && remaining(row) >= 140.0f) {
        row.add_space(6.0f);
        const std::pair<const char*, std::uint8_t> legend[] = {{"pp", 32}, {"mp", 64}, {"mf", 94}, {"ff", 124}};
        // Each swatch takes its colour from note_palette at a sample velocity, so the legend
        // follows the palette and the theme's dark setting.
        for (const auto& [name, velocity] : legend) {
            const gui::Response sw = row.allocate_exact_size({7.0f, 7.0f}, gui::Sense::hover());
            row.painter().rect_filled(sw.rect, gui::CornerRadii::same(2), note_palette(velocity, t.dark));
            kit::label(row, name, gui::FontId{10.0f, std::string(gui::kProportional)}, t.muted_text);
        }
    }
    // Takes off the gap of 8 and the item spacing that come before the hint.
    const float room = remaining(row) - 8.0f - row.item_spacing().x;
    if (room > 0.0f) {
        const std::string_view hint = i18n::kit_text(ctx, hint_key(view, in.editable, selection));
        const gui::FontId font{11.0f, std::string(gui::kProportional)};
        // The hint is measured first and shown whole or not at all, so it doesn't wrap onto
        // another line.
        if (gui::fonts(ctx).layout_no_wrap(hint, font)->size().x <= room) {
            row.add_space(8.0f);
            kit::label(row, hint, font, t.muted_text);
        }
    }
    return frame;
}

bool RollToolbar::strip(gui::Ui& ui, PianoRollView& view, const Inputs& in) {
    bool frame = false;
    ui.with_layout(gui::Layout::wrapping_row().with_cross(gui::Align::center),
                   [&](gui::Ui& row) { frame = show(row, view, in); });
    return frame;
}

}  // namespace velmora::piano_roll
