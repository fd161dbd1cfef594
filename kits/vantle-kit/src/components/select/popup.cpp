/*
 * Implements a drop-down select: a field showing the current choice, and a popup list with an
 * optional search box. Select::show reserves the field, settles which label to show, opens or
 * closes the popup and runs SelectPopup::list inside it, then paints the field. The list filters
 * the options into rows, applies arrow keys, then draws the rows, writing a pick straight into the
 * caller's state and raising the picked flag. State holds an index into the full option span,
 * never a position in the filtered rows.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

gui::FontId proportional(float size) { return gui::FontId{size, std::string(gui::kProportional)}; }

// Strips ASCII whitespace from both ends without copying; the result points into the caller's
// text, and an all-blank input gives an empty view.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Uses 1024 points until the viewport reports a content rect.
float screen_width(const gui::Context& ctx) {
    return ctx.viewport().content_rect ? ctx.viewport().content_rect->width() : 1024.0f;
}

// Builds a changed copy, so the base style that the rest of the Ui uses is left as it is.
std::shared_ptr<const gui::Style> popup_style(const gui::Style& base, const vantle::Theme& t, float pw) {
    gui::Style s = base;
    s.visuals.window_fill = t.raised_surface;
    s.visuals.widgets.noninteractive.bg_stroke = {1.0f, t.border};
    s.visuals.menu_radius = gui::CornerRadii::same(10);
    s.spacing.menu_margin = 5.0f;
    s.spacing.menu_width = pw;
    s.visuals.popup_shadow = t.dark ? gui::Shadow{{0.0f, 18.0f}, 44.0f, 0.0f, Color32::from_black_alpha(168)}
                                    : gui::Shadow{{0.0f, 14.0f}, 36.0f, 0.0f, Color32::from_black_alpha(36)};
    return std::make_shared<const gui::Style>(std::move(s));
}

}  // namespace

// Non-finite widths are ignored, and finite ones are raised to 72, the same floor show applies
// when it allocates the field.
Select& Select::width(float w) {
    if (std::isfinite(w)) width_points = std::max(w, 72.0f);
    return *this;
}

Select& Select::popup_width(float w) {
    if (std::isfinite(w)) popup_width_points = std::max(w, 140.0f);
    return *this;
}

SelectMetrics Select::metrics(std::uint8_t size_class, bool comfortable) {
    switch (size_class) {
        case 1: return {24.0f, 12.0f, 5};
        case 2: return {28.0f, 13.0f, 5};
        case 3: return {34.0f, 13.5f, 6};
        default: return comfortable ? SelectMetrics{28.0f, 13.0f, 5} : SelectMetrics{24.0f, 12.0f, 5};
    }
}

// The result can fall below 72 when little room is available; show raises the allocated width
// afterwards. std::fmin also skips a NaN available width in favour of the configured or default
// 180.
float Select::field_width(float available) const { return std::fmin(available, width_points.value_or(180.0f)); }

// Without an explicit width the popup is as wide as the field but at least 220. The screen less 24
// points caps it, though the cap itself never drops below 140: a 180-point field gives 220 on a
// 1024-point screen, 176 on a 200-point one and 140 on a 100-point one.
float Select::popup_width_for(float w, float screen) const {
    const float pw = popup_width_points.value_or(std::fmax(w, 220.0f));
    return std::fmin(pw, std::fmax(screen - 24.0f, 140.0f));
}

gui::Response Select::show(gui::Ui& ui, SelectState& state, std::span<const SelectOption> options) const {
    gui::Context& ctx = ui.ctx();
    const vantle::Theme t = vantle::theme::current(ui);
    const gui::WidgetId sid = id(ui);
    const gui::WidgetId pid = popup_id(sid);
    gui::Popups& popups = gui::popups(ctx);
    const bool enabled = ui.enabled();
    // A select that becomes disabled while its list is open closes it, since the popup code below
    // is skipped for a disabled Ui.
    if (!enabled && popups.is_open(pid)) popups.close();

    const SelectMetrics m = metrics(size_class, t.comfortable);
    const float w = field_width(ui.available_size().x);
    gui::Response r = ui.allocate_exact_size({std::fmax(w, 72.0f), m.height}, gui::Sense::click_focus(), sid);

    // An index past the end counts as no choice, so a shortened option list falls back to the
    // prompt instead of reading out of bounds.
    const bool has_choice = state && *state < options.size();
    std::string_view shown = prompt ? *prompt : i18n::kit_text(ctx, "select.prompt");
    vantle::Icon shown_icon = icon;
    if (has_choice) {
        const SelectOption& o = options[*state];
        shown = o.label;
        if (o.icon != vantle::icons::kNone) shown_icon = o.icon;
    }
    gui::AccessNode& node = ctx.accessibility().add(sid, gui::AccessRole::ComboBox, shown);
    node.rect = r.rect;
    node.value = std::string(shown);
    if (!enabled) node.state |= gui::access_state::kDisabled;
    if (r.has_focus) node.state |= gui::access_state::kFocused;

    // Must be read before toggle_popup_on_click changes it. A click on a closed select is the one
    // that opens it, and only that click empties the old query and, through toggled, moves focus
    // to the search box. A click that closes the popup leaves the query alone.
    const bool open_before = popups.is_open(pid);
    const bool toggled = enabled && r.clicked && !open_before;
    if (toggled && search && search->query != nullptr) search->query->clear();

    const float pw = popup_width_for(w, screen_width(ctx));
    bool picked = false;
    if (enabled) {
        gui::toggle_popup_on_click(r, pid);
        const auto style = popup_style(ui.style(), t, pw);
        // The body captures locals by reference and reports through picked, which is read once the
        // popup call has returned.
        const std::optional<gui::AreaResponse> area = gui::popup_below(
            r, pid,
            [&](gui::Ui& body) {
                SelectPopup::ListInput in;
                in.popup_width = pw;
                in.search = search;
                in.select_id = sid;
                in.clear_text = clear_text ? *clear_text : i18n::kit_text(ctx, "search.clear");
                in.toggled = toggled;
                in.options = options;
                in.empty_text = empty_text ? *empty_text : i18n::kit_text(ctx, "select.empty");
                in.theme = t;
                vantle::theme::with_scoped_theme_dyn(body, t, [&](gui::Ui& scoped) {
                    SelectPopup::list(scoped, in, picked, state);
                    return picked;
                });
            },
            style);
        if (area) {
            // The popup lies on its own layer, so the highlight goes to that layer's list and not
            // to the field's painter. The radius of 10 matches menu_radius in popup_style.
            gui::Painter p(gui::paint_layers(ctx).list(area->layer), area->response.rect);
            th::paint_top_highlight(p, area->response.rect, gui::CornerRadii::same(10),
                                    Color32::from_white_alpha(t.dark ? 24 : 150));
        }
    }
    // Read again because the click or a pick may have changed it in this frame; the border and
    // chevron follow the new value.
    const bool open_now = popups.is_open(pid);
    if (ui.painter().is_visible() && ui.clip_rect().intersects(r.rect))
        paint_field(ui, r.rect, sid, t,
                    {m.radius, m.text_size, open_now, r.hovered, r.has_focus, has_choice, shown_icon, shown});
    if (picked) r.mark_changed();
    return r;
}

// Adapter for callers that hold a plain index. An index past the end is clamped before showing,
// and the correction is written back and reported as a change even without a click: 7 with three
// options becomes 2. With no options the state stays empty and index is untouched.
gui::Response Select::show_index(gui::Ui& ui, std::size_t& index, std::span<const SelectOption> options) const {
    SelectState state;
    if (!options.empty()) state = std::min(index, options.size() - 1);
    gui::Response r = show(ui, state, options);
    if (state && *state != index) {
        index = *state;
        r.mark_changed();
    }
    return r;
}

void Select::paint_field(gui::Ui& ui, Rect rect, gui::WidgetId id, const vantle::Theme& t, const FieldLook& look) {
    const bool enabled = ui.enabled();
    // An open popup holds the hover tint at full strength even after the pointer has left the
    // field.
    const float h = vantle::animation::transition(ui.ctx(), id.with("hover"),
                                                  enabled && (look.open || look.hovered) ? 1.0f : 0.0f, 0.10f,
                                                  vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                        .value;
    gui::Painter p = ui.painter().with_clip(rect);
    if (!enabled) p.multiply_opacity(0.45f);
    const Color32 base = t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.72f) : t.raised_surface;
    const Color32 fill = th::mix(base, t.subtle_fill, h * 0.7f);
    const bool active = look.open || look.focused;
    const gui::Stroke border = active ? gui::Stroke{1.5f, t.accent}
                                      : gui::Stroke{1.0f, th::mix(base, t.border, t.dark ? 0.36f : 0.48f)};
    const gui::CornerRadii radii = gui::CornerRadii::same(look.radius);
    if (enabled)
        th::paint_shadow(p, rect, radii,
                         t.dark ? vantle::ShadowSpec{Color32::from_black_alpha(64), 0, 1, 4, 0}
                                : vantle::ShadowSpec{Color32::from_black_alpha(13), 0, 1, 3, 0});
    // Painted with the Ui's own painter because p is clipped to the field, which would cut off
    // whatever the ring draws outside it.
    if (active && enabled) th::paint_focus_ring(ui.painter(), rect, radii, t.accent);
    if (t.dark)
        th::paint_gradient_rect(p, rect, radii, th::solid_gradient(fill));
    else
        p.rect_filled(rect, radii, fill);
    th::paint_top_highlight(p, rect, radii, Color32::from_white_alpha(t.dark ? 14 : 80));
    p.rect_stroke(rect, radii, border, gui::StrokeKind::inside);

    float x = rect.min.x + 10.0f;
    const float cy = rect.center().y;
    const Color32 ink = look.has_choice ? t.text : t.muted_text;
    if (look.icon != vantle::icons::kNone) {
        vantle::icons::paint(look.icon, p, Rect::from_center_size({x + 7.0f, cy}, {15.0f, 15.0f}), ink);
        x += 21.0f;
    }
    const auto galley = gui::fonts(ui.ctx()).layout_no_wrap(look.label, proportional(look.text_size));
    // Text stops 26 points before the right edge, 5 short of the chevron, whose box starts at 21.
    // The max keeps the clip rect from inverting when an icon pushes x past that edge in a narrow
    // field.
    gui::Painter text_p = p.with_clip(Rect{{x, rect.min.y}, {std::max(x, rect.max.x - 26.0f), rect.max.y}});
    vantle::text::paint_fitted(text_p, {x, cy - galley->size().y * 0.5f}, *galley, ink);
    vantle::icons::paint(look.open ? vantle::icons::kChevronUp : vantle::icons::kChevronDown, p, Rect::from_center_size({rect.max.x - 14.0f, cy}, {14.0f, 14.0f}),
                         t.muted_text);
}

// The query must arrive already lowercased, as list prepares it; just the option's texts are
// lowered here. So "blu" finds "Blue", while "Blu" would find nothing. An empty query accepts
// every option.
bool SelectPopup::matches(std::string_view query, const SelectOption& option) {
    if (query.empty()) return true;
    if (vantle::text::lower(option.label).find(query) != std::string::npos) return true;
    return option.description && vantle::text::lower(*option.description).find(query) != std::string::npos;
}

std::optional<int> SelectPopup::read_arrow_step(gui::Context& ctx) {
    if (ctx.input().consume_key(gui::Modifiers::none(), gui::Key::ArrowDown) > 0) return 1;
    if (ctx.input().consume_key(gui::Modifiers::none(), gui::Key::ArrowUp) > 0) return -1;
    return std::nullopt;
}

// Moves the choice through the enabled rows left by the filter, wrapping at both ends, and returns
// true only if it changed. With rows 1, 4 and 6 enabled, Down goes from 4 to 6 and from 6 to 1. If
// the current choice is empty, disabled or filtered out, Down takes the first row and Up the last.
// With no enabled row it returns before reading the keys, so they are not consumed. The popup
// stays open, unlike after a click.
bool SelectPopup::step_with_arrows(gui::Ui& ui, std::span<const SelectRow> rows, SelectState& state) {
    std::vector<std::size_t> enabled;
    for (const SelectRow& row : rows)
        if (row.option->enabled) enabled.push_back(row.index);
    if (enabled.empty()) return false;
    const std::optional<int> step = read_arrow_step(ui.ctx());
    if (!step) return false;
    const std::size_t n = enabled.size();
    std::size_t next = *step > 0 ? enabled.front() : enabled.back();
    if (state) {
        const auto at = std::find(enabled.begin(), enabled.end(), *state);
        if (at != enabled.end()) {
            const auto p = static_cast<std::size_t>(at - enabled.begin());
            next = enabled[*step > 0 ? (p + 1) % n : (p + n - 1) % n];
        }
    }
    if (state && *state == next) return false;
    state = next;
    return true;
}

bool SelectPopup::scroll_area(gui::Ui& ui, gui::WidgetId select_id, std::span<const SelectRow> rows,
                              SelectState& state, const vantle::Theme& theme) {
    bool changed = false;
    gui::ScrollArea::vertical_only(select_id.with("options-scroll"))
        .max_height(256.0f)
        .shrink_to_content(false, true)
        .show(ui, [&](gui::Ui& body) {
            body.set_item_spacing({body.item_spacing().x, 2.0f});
            // option_row stands on the left of the || so that it runs for each row; the other way
            // round, the rows after a change would not be drawn in that frame.
            for (const SelectRow& row : rows)
                changed = option_row(body, select_id, row.index, *row.option, state, theme) || changed;
        });
    return changed;
}

// Lays out, describes and paints one option, then applies a click to state. The id comes from the
// option's index in the full list, so a row keeps its identity while filtering moves it up or
// down. The selected look uses the state from before this row's click.
bool SelectPopup::option_row(gui::Ui& ui, gui::WidgetId select_id, std::size_t index, const SelectOption& option,
                             SelectState& state, const vantle::Theme& t) {
    const bool selected = state && *state == index;
    const float height = option.description ? 40.0f : 28.0f;
    const Vec2 size{ui.available_size().x, height};
    const gui::WidgetId id = select_id.with("option").with(std::uint64_t{index});
    gui::Response r;
    if (option.enabled)
        r = ui.allocate_exact_size(size, gui::Sense::click_focus(), id);
    else
        ui.disabled_scope([&](gui::Ui& off) { r = off.allocate_exact_size(size, gui::Sense::hover(), id); });
    gui::AccessNode& node = ui.ctx().accessibility().add(id, gui::AccessRole::ListItem, option.label);
    node.rect = r.rect;
    if (selected) node.state |= gui::access_state::kSelected;
    if (!option.enabled) node.state |= gui::access_state::kDisabled;
    if (r.has_focus) node.state |= gui::access_state::kFocused;

    const Rect rect = r.rect;
    const gui::FontId label_font = proportional(13.0f);
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const auto label = fonts.layout_no_wrap(option.label, label_font);
    const auto description = option.description ? fonts.layout_no_wrap(*option.description, proportional(11.0f)) : nullptr;
    const float x0 = rect.min.x + 8.0f + (option.icon != vantle::icons::kNone ? 22.0f : 0.0f);
    // Room for text between the icon and the check mark. A 206-point row with an icon starts its
    // text at 30, leaving 206 - 24 - 30 = 152. The value decides below whether a tooltip is
    // needed.
    const float space = std::max(rect.max.x - 24.0f - x0, 8.0f);
    if (ui.painter().is_visible() && ui.clip_rect().intersects(rect)) {
        gui::Painter p = ui.painter().with_clip(rect);
        if (!option.enabled) p.multiply_opacity(0.45f);
        // Hover and focus take precedence over the selected wash and its side bar; the check mark
        // and the stronger ink still show the selection then.
        const bool lit = option.enabled && (r.hovered || r.has_focus);
        if (lit) {
            p.rect_filled(rect, gui::CornerRadii::same(6), t.accent_wash);
            if (r.has_focus)
                p.rect_stroke(rect.shrink(0.5f), gui::CornerRadii::same(5), {1.0f, t.accent}, gui::StrokeKind::inside);
        } else if (selected) {
            p.rect_filled(rect, gui::CornerRadii::same(6), th::scale_bytes(t.accent_wash, 0.55f));
            const float bar_h = std::max(height - 10.0f, 8.0f);
            p.rect_filled(Rect{{rect.min.x + 1.25f, rect.center().y - bar_h * 0.5f},
                               {rect.min.x + 3.75f, rect.center().y + bar_h * 0.5f}},
                          gui::CornerRadii::same(2), t.accent);
        }
        const Color32 ink = selected ? t.accent_strong : t.text;
        const float cy = rect.center().y;
        if (option.icon != vantle::icons::kNone)
            vantle::icons::paint(option.icon, p, Rect::from_center_size({rect.min.x + 15.5f, cy}, {15.0f, 15.0f}), ink);
        if (description) {
            vantle::text::paint_fitted(p, {x0, rect.min.y + 5.0f}, *label, ink);
            vantle::text::paint_fitted(p, {x0, rect.min.y + 22.0f}, *description, t.muted_text);
        } else {
            vantle::text::paint_fitted(p, {x0, cy - label->size().y * 0.5f}, *label, ink);
        }
        if (selected)
            vantle::icons::paint(vantle::icons::kCheck, p, Rect::from_center_size({rect.max.x - 13.0f, cy}, {14.5f, 14.5f}), t.accent_strong);
    }
    // When either text is wider than its room, the tooltip offers both in full. Disabled rows
    // sense hover for their response as well.
    if (label->size().x > space || (description && description->size().x > space)) {
        std::string tip(option.label);
        if (option.description) tip.append("\n").append(*option.description);
        gui::hover_tooltip(r, tip);
    }
    bool changed = false;
    if (option.enabled && r.clicked) {
        // Clicking the option already chosen closes the popup but reports no change.
        if (!selected) {
            state = index;
            changed = true;
        }
        gui::popups(ui.ctx()).close();
    }
    return changed;
}

// Fills the popup body: search box, then matching rows or the empty message. Equal minimum and
// maximum widths keep the popup from resizing as filtering changes the rows. picked is only ever
// raised by a change, never cleared, and state may be written by either the keys or a click.
void SelectPopup::list(gui::Ui& ui, const ListInput& in, bool& picked, SelectState& state) {
    const float w = std::max(in.popup_width - 14.0f, 80.0f);
    ui.set_min_width(w);
    ui.set_max_width(w);
    std::string query;
    if (in.search && in.search->query != nullptr) {
        ui.add_space(2.0f);
        SearchField field;
        field.width = std::max(ui.available_size().x - 4.0f, 72.0f);
        field.id_salt = "select-search";
        field.text = in.search->query;
        field.placeholder = in.search->placeholder;
        field.clear_label = in.clear_text;
        gui::Ui row = ui.child_at_cursor("search-row", gui::Layout::left_to_right());
        row.add_space(2.0f);
        // Requested just in the frame that opens the popup, so focus is not pulled back later. The
        // id is derived from row, the same Ui the field is shown in, and with the same salt; both
        // must agree for the focus to land.
        if (in.toggled)
            gui::interaction(ui.ctx()).request_focus(SearchField::input_id(SearchField::field_id(row, field.id_salt)));
        field.show(row);
        ui.commit_child(row);
        ui.add_space(3.0f);
        gui::separator(ui);
        ui.add_space(2.0f);
        // Taken after the field has run, so text typed in this frame filters this frame's rows.
        // Trimming affects the match alone, not what the user sees in the box.
        query = vantle::text::lower(trim(*in.search->query));
    }
    // Rows keep the original index and a pointer into the caller's options, so they are valid only
    // while that span is.
    std::vector<SelectRow> rows;
    for (std::size_t i = 0; i < in.options.size(); ++i)
        if (matches(query, in.options[i])) rows.push_back({i, &in.options[i]});
    // Keys go first so that the rows below are drawn with the new choice. The call stands before
    // the || so it runs whatever picked holds.
    picked = step_with_arrows(ui, rows, state) || picked;
    if (!rows.empty()) {
        picked = scroll_area(ui, in.select_id, rows, state, in.theme) || picked;
    } else {
        // Reached both when the option list is empty and when the query matches nothing.
        ui.add_space(8.0f);
        ui.with_layout(gui::Layout::top_down().with_cross(gui::Align::center), [&](gui::Ui& centred) {
            const auto galley = gui::fonts(centred.ctx()).layout_no_wrap(in.empty_text, proportional(12.0f));
            const Rect at = centred.allocate_exact_space(galley->size());
            centred.ctx().accessibility().add(in.select_id.with("empty"), gui::AccessRole::Label, in.empty_text).rect = at;
            vantle::text::paint_fitted(centred.painter(), at.min, *galley, in.theme.muted_text);
        });
        ui.add_space(8.0f);
    }
}

}  // namespace velmora::kit
