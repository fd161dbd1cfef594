/*
 * Builds labels, buttons, frames, screen panels and tooltips on top of Ui. A typical widget lays
 * out its text, allocates a rectangle from the resulting size, paints with visuals picked from the
 * Response, and then reports an accessibility node. Panels share one ScreenArea per context and
 * each takes its part from what earlier ones left, so their call order decides the arrangement and
 * the central panel belongs last. Frames and tooltips face the opposite problem to widgets, since
 * their size is known only after their content has run.
 */
#include "velmora/gui/widgets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::gui {
namespace {

std::shared_ptr<const Galley> lay_out(Context& ctx, const Style& style, std::string_view text, TextStyle text_style,
                                      TextWrapping wrap) {
    // One line needs no job: the fonts' single-line cache takes the text as it is.
    if (wrap == TextWrapping::none()) return fonts(ctx).layout_no_wrap(text, style.font(text_style));
    return fonts(ctx).layout(LayoutJob::simple(std::string(text), style.font(text_style), std::nullopt, wrap));
}

std::shared_ptr<const Galley> lay_out(Ui& ui, std::string_view text, TextStyle text_style, TextWrapping wrap = {}) {
    return lay_out(ui.ctx(), ui.style(), text, text_style, wrap);
}

// `extra` seeds the state, for example with kChecked, and the response's flags are added to it. It
// must be given the final response so that the node matches what was drawn.
void report(Ui& ui, const Response& r, AccessRole role, std::string_view label, std::uint32_t extra = 0) {
    AccessNode& n = ui.ctx().accessibility().add(r.id, role, label);
    n.rect = r.rect;
    n.state = extra;
    if (r.has_focus) n.state |= access_state::kFocused;
    if (r.hovered) n.state |= access_state::kHovered;
    if (r.pressed) n.state |= access_state::kPressed;
    if (!r.enabled) n.state |= access_state::kDisabled;
}

// Without an id from the caller, the id is made from the text and not from the widget's position,
// so it does not depend on how many widgets came before.
WidgetId id_or(Ui& ui, WidgetId id, std::string_view text) { return id.is_none() ? ui.make_id(text) : id; }

// Falls back to a fixed size as long as the viewport has no content rectangle.
Rect window_of(const Context& ctx) {
    return ctx.viewport().content_rect.value_or(Rect::from_min_size({}, {1024.0f, 768.0f}));
}

// The screen rectangle panels have not taken in this pass.
struct ScreenArea : ContextExtension {
    Rect free = Rect::nothing();
    // The largest value matches no ordinary pass number, so the first call to current fills in the
    // window.
    std::uint64_t pass = ~std::uint64_t{0};

    // The first call in a pass resets the area to the whole window. Later calls in that pass
    // return the same rectangle by reference, which is how one panel's cut reaches the next.
    Rect& current(Context& ctx) {
        if (pass != ctx.cumulative_pass()) {
            pass = ctx.cumulative_pass();
            free = window_of(ctx);
        }
        return free;
    }
};

// The panel is as tall as its framed content. With free spanning y 0 to 768 and a frame 30 high, a
// top panel reports 0 to 30 and leaves 30 to 768, while a bottom panel reports 738 to 768 and
// leaves 0 to 738.
Response edge_panel(Context& ctx, std::string_view key, bool top, const std::function<void(Ui&)>& body) {
    Rect& free = ctx.extension<ScreenArea>().current(ctx);
    const WidgetId id = WidgetId::from_key(key);
    Ui ui(ctx, id, free, {layer_order::kBackground, id});
    const Style& style = ui.style();
    Frame frame = Frame::panel(style);
    // A bottom panel stacks its content upwards from the lower edge, because its height is not
    // known before the body has run.
    Ui inner = ui.child_in_rect("panel", free, top ? Layout::top_down() : Layout::bottom_up());
    inner.set_min_width(free.width());
    const Response r = frame.show(inner, body);
    const float h = r.rect.height();
    Response out = r;
    if (top) {
        // Only the height comes from the frame; the reported strip spans the full free width.
        out.rect = Rect{free.min, {free.max.x, free.min.y + h}};
        free.min.y += h;
    } else {
        out.rect = Rect{{free.min.x, free.max.y - h}, free.max};
        free.max.y -= h;
    }
    AccessNode& n = ctx.accessibility().add(id, AccessRole::Group, key);
    n.rect = out.rect;
    return out;
}

}  // namespace

Frame Frame::panel(const Style& s) {
    Frame f;
    f.inner_margin = Margin::symmetric(8.0f, 2.0f);
    f.fill = s.visuals.panel_fill;
    return f;
}

Frame Frame::group(const Style& s) {
    Frame f;
    f.inner_margin = Margin::same(6.0f);
    f.stroke = s.visuals.widgets.noninteractive.bg_stroke;
    f.corner_radius = s.visuals.widgets.noninteractive.corner_radius;
    return f;
}

Frame Frame::popup(const Style& s) {
    Frame f;
    f.inner_margin = Margin::same(s.spacing.menu_margin);
    f.fill = s.visuals.window_fill;
    f.stroke = s.visuals.widgets.noninteractive.bg_stroke;
    f.corner_radius = s.visuals.menu_radius;
    f.shadow = s.visuals.popup_shadow;
    return f;
}

// Wraps the box around what the content used, not around max_rect: content of 100 by 20 with an
// inner margin of 6 gives a box of 112 by 32. Does not advance `ui`, so the caller must commit the
// returned rectangle, which includes the outer margin.
Response Frame::show_in(Ui& ui, Rect max_rect, const std::function<void(Ui&)>& body) const {
    Painter& painter = ui.painter();
    // Shadow and fill must lie beneath the content, but their size is known only after the body.
    // The two slots reserve their places in paint order now and are filled in later.
    const ShapeSlot shadow_slot = painter.add_placeholder();
    const ShapeSlot fill_slot = painter.add_placeholder();
    const Rect content_max{{max_rect.min.x + outer_margin.left + inner_margin.left,
                            max_rect.min.y + outer_margin.top + inner_margin.top},
                           {max_rect.max.x - outer_margin.right - inner_margin.right,
                            max_rect.max.y - outer_margin.bottom - inner_margin.bottom}};
    Ui content = ui.child_in_rect({}, content_max, ui.layout());
    body(content);
    const Rect used = content.min_rect();
    const Rect box{{used.min.x - inner_margin.left, used.min.y - inner_margin.top},
                   {used.max.x + inner_margin.right, used.max.y + inner_margin.bottom}};
    const Corners corners = to_corners(corner_radius);
    // A slot that would show nothing is left as a placeholder.
    if (shadow.colour.a > 0)
        painter.set(shadow_slot, ShadowShape{box, corners, shadow.offset, shadow.blur, shadow.spread, shadow.colour});
    if (fill.a > 0 || stroke.is_visible())
        painter.set(fill_slot, RectShape{box, corners, fill, stroke, StrokeKind::inside});
    const Rect outer{{box.min.x - outer_margin.left, box.min.y - outer_margin.top},
                     {box.max.x + outer_margin.right, box.max.y + outer_margin.bottom}};
    return ui.interact(outer, content.id(), Sense::hover());
}

// The frame starts at the cursor in a child of its own, and its outer rectangle is then committed
// so that the next item lands after the margin.
Response Frame::show(Ui& ui, const std::function<void(Ui&)>& body) const {
    Ui at = ui.child_at_cursor({}, ui.layout());
    const Response r = show_in(at, at.max_rect(), body);
    ui.commit_rect(r.rect);
    return r;
}

Response label(Ui& ui, std::string_view text, LabelFit fit, TextStyle text_style) {
    // Read before allocating, since it is the width left for this label at the current cursor.
    const float width = ui.available_size().x;
    TextWrapping wrap;
    if (fit == LabelFit::wrap) wrap = TextWrapping::wrap_at(width);
    if (fit == LabelFit::elide) wrap = TextWrapping::truncate_at(width);
    const auto galley = lay_out(ui, text, text_style, wrap);
    const Response r = ui.allocate_exact_size(galley->size(), Sense::hover());
    // Only painting is skipped when the painter is invisible; the space and the accessibility node
    // stay the same.
    if (ui.painter().is_visible()) paint_galley(ui.painter(), r.rect.min, *galley, ui.style().text_colour());
    report(ui, r, AccessRole::Label, text);
    return r;
}

Response button(Ui& ui, std::string_view text, WidgetId id) {
    const Spacing& sp = ui.spacing();
    const auto galley = lay_out(ui, text, TextStyle::button);
    // The minimum height applies after padding: text 14 high with padding 4 gives 22, which an
    // interact height of 24 raises to 24.
    const Vec2 size{std::max(galley->size().x + 2.0f * sp.button_padding.x, 0.0f),
                    std::max(galley->size().y + 2.0f * sp.button_padding.y, sp.interact_size.y)};
    const Response r = ui.allocate_exact_size(size, Sense::click_focus(), id_or(ui, id, text));
    if (ui.painter().is_visible()) {
        const WidgetVisuals& v = ui.widget_visuals(r);
        Painter& p = ui.painter();
        // The expansion changes only what is drawn. The allocated and clickable rectangle keeps
        // its size, so hovering does not shift neighbours.
        const Rect box = r.rect.expand(v.expansion);
        p.rect(box, v.corner_radius, v.weak_bg_fill, v.bg_stroke);
        if (r.has_focus) p.rect_stroke(box, v.corner_radius, ui.visuals().selection.stroke, StrokeKind::outside);
        paint_galley(p, r.rect.center() - galley->size() * 0.5f, *galley, v.text_colour());
    }
    report(ui, r, AccessRole::Button, text);
    return r;
}

Response checkbox(Ui& ui, bool& checked, std::string_view text, WidgetId id) {
    const Spacing& sp = ui.spacing();
    const auto galley = lay_out(ui, text, TextStyle::body);
    const float text_w = galley->size().x;
    // The gap after the box is counted only when there is text. An icon of 14, a gap of 4 and text
    // 50 wide give 68, and without text the width is 14.
    const Vec2 size{sp.icon_width + (text_w > 0.0f ? sp.icon_spacing + text_w : 0.0f),
                    std::max(galley->size().y, sp.interact_size.y)};
    Response r = ui.allocate_exact_size(size, Sense::click_focus(), id_or(ui, id, text));
    // Toggled before painting and reporting, so the mark and the accessibility state show the new
    // value in the same pass.
    if (r.clicked) {
        checked = !checked;
        r.mark_changed();
    }
    if (ui.painter().is_visible()) {
        const WidgetVisuals& v = ui.widget_visuals(r);
        Painter& p = ui.painter();
        const Rect box = Rect::from_center_size({r.rect.min.x + sp.icon_width * 0.5f, r.rect.center().y},
                                                {sp.icon_width, sp.icon_width})
                             .expand(v.expansion);
        p.rect(box, v.corner_radius, v.bg_fill, v.bg_stroke);
        if (checked) {
            // The mark runs from the middle of the left side to the bottom centre and up to the
            // top right corner, inset so that it clears the box's border.
            const Rect in = box.shrink(3.0f);
            const std::array<Vec2, 3> mark{Vec2{in.min.x, in.center().y}, Vec2{in.center().x, in.max.y},
                                           Vec2{in.max.x, in.min.y}};
            p.path(mark, false, Color32::transparent(), v.fg_stroke);
        }
        if (r.has_focus) p.rect_stroke(box, v.corner_radius, ui.visuals().selection.stroke, StrokeKind::outside);
        paint_galley(p, {r.rect.min.x + sp.icon_width + sp.icon_spacing, r.rect.center().y - galley->size().y * 0.5f},
                     *galley, v.text_colour());
    }
    report(ui, r, AccessRole::CheckBox, text, checked ? access_state::kChecked : 0u);
    return r;
}

Response separator(Ui& ui) {
    constexpr float kThickness = 6.0f;
    const bool across_rows = ui.layout().horizontal();
    const Vec2 avail = ui.available_size();
    // In a horizontal layout the height is one control's, because the available height there is
    // that of the whole parent and would stretch the row to match.
    const Vec2 size = across_rows ? Vec2{kThickness, ui.spacing().interact_size.y} : Vec2{avail.x, kThickness};
    const Response r = ui.allocate_exact_size(size, Sense::hover());
    const Stroke s = ui.visuals().widgets.noninteractive.bg_stroke;
    const Vec2 c = r.rect.center();
    if (across_rows)
        ui.painter().line({c.x, r.rect.min.y}, {c.x, r.rect.max.y}, s);
    else
        ui.painter().line({r.rect.min.x, c.y}, {r.rect.max.x, c.y}, s);
    report(ui, r, AccessRole::Separator, {});
    return r;
}

// Depends on when it is called: it returns the window less the panels already finished in this
// pass.
Rect available_screen_rect(Context& ctx) { return ctx.extension<ScreenArea>().current(ctx); }

Response top_panel(Context& ctx, std::string_view key, const std::function<void(Ui&)>& body) {
    return edge_panel(ctx, key, true, body);
}

Response bottom_panel(Context& ctx, std::string_view key, const std::function<void(Ui&)>& body) {
    return edge_panel(ctx, key, false, body);
}

Response bottom_panel(Context& ctx, WidgetId id, const Frame& frame, float height,
                      const std::function<void(Ui&)>& body) {
    Rect& free = ctx.extension<ScreenArea>().current(ctx);
    // A NaN or infinite height counts as 0, and a height of 250 with 100 free becomes 100. The
    // inner max keeps the upper bound at or above zero, as std::clamp needs its bounds in order.
    const float h = std::clamp(std::isfinite(height) ? height : 0.0f, 0.0f, std::max(free.height(), 0.0f));
    const Rect panel{{free.min.x, free.max.y - h}, free.max};
    Ui ui(ctx, id, panel, {layer_order::kBackground, id});
    const Response r = ui.interact(panel, id, Sense::hover());
    ui.painter().rect_filled(panel, frame.corner_radius, frame.fill);
    const Margin& m = frame.inner_margin;
    // The max calls keep the content rectangle from turning inside out when the panel is smaller
    // than its margins; it becomes empty instead.
    const Rect content{{panel.min.x + m.left, panel.min.y + m.top},
                       {std::max(panel.max.x - m.right, panel.min.x + m.left),
                        std::max(panel.max.y - m.bottom, panel.min.y + m.top)}};
    ctx.accessibility().add(id, AccessRole::Group, {}).rect = panel;
    // Nodes added by the body are grouped under the panel until the matching pop_parent, so the
    // two calls must stay paired around the body.
    ctx.accessibility().push_parent(id);
    Ui inner = ui.child_in_rect("panel", content, Layout::left_to_right());
    body(inner);
    ctx.accessibility().pop_parent();
    // Taken off only after the body, so available_screen_rect called from inside the body still
    // includes this panel.
    free.max.y -= h;
    return r;
}

// Takes all the space that is left, whatever its content needs, so it has to come after the edge
// panels.
Response central_panel(Context& ctx, const std::function<void(Ui&)>& body) {
    Rect& free = ctx.extension<ScreenArea>().current(ctx);
    const WidgetId id = WidgetId::from_key("central-panel");
    Ui ui(ctx, id, free, {layer_order::kBackground, id});
    Frame frame = Frame::panel(ui.style());
    frame.inner_margin = Margin::same(8.0f);
    const Response r = ui.interact(free, id, Sense::hover());
    ui.painter().rect_filled(free, {}, frame.fill);
    Ui inner = ui.child_in_rect("content", free.shrink(8.0f), Layout::top_down());
    body(inner);
    // Leaves a strip of zero height at the bottom edge, so the area counts as used up for the rest
    // of the pass.
    free = Rect{{free.min.x, free.max.y}, free.max};
    return r;
}

namespace {

// Where a tooltip of `size` goes: under the hovered control (under the pointer for a tall
// area such as a canvas) so that it covers none of the control's row, else over it; then
// kept inside the window.
Vec2 tooltip_origin(Rect widget, std::optional<Vec2> pointer, Vec2 size, Rect window) {
    constexpr float kEdge = 4.0f;
    constexpr float kGap = 6.0f;
    constexpr float kTallest = 80.0f;
    const Vec2 at = pointer.value_or(widget.center());
    // A pointer outside the widget's rectangle also switches to placing the tooltip by the
    // pointer.
    const bool tall = widget.height() > kTallest || !widget.contains(at);
    const float below = tall ? at.y + 18.0f : widget.max.y + kGap;
    const float above = (tall ? at.y - 10.0f : widget.min.y - kGap) - size.y;
    float y = below;
    // Goes above only when below overflows and above fits. In a window 768 high, a control from
    // 740 to 760 and a tooltip 40 high give 766 below, which would end at 806, so it moves up to
    // 694.
    if (below + size.y > window.max.y - kEdge && above >= window.min.y + kEdge) y = above;
    // The lower bound is applied last, so a tooltip too tall for the window keeps its top in view
    // and overflows at the bottom.
    y = std::max(std::min(y, window.max.y - kEdge - size.y), window.min.y + kEdge);
    const float x = std::max(std::min(at.x + 4.0f, window.max.x - kEdge - size.x), window.min.x + kEdge);
    return {x, y};
}

// `size` is the framed tooltip's size when known before it is laid out; otherwise the size it
// had when last shown stands in.
bool show_tooltip(const Response& response, std::string_view text, const std::function<void(Ui&)>& body,
                  const std::function<Vec2(float)>& measure) {
    if (response.ctx == nullptr || !response.hovered || response.pressed || response.dragged) return false;
    Context& ctx = *response.ctx;
    const std::shared_ptr<const Style>& s = style(ctx);
    if (!interaction(ctx).tooltip_due(ctx, response.id, s->tooltip_delay_s)) return false;
    // All tooltips share this id, so the remembered size may come from another control's tooltip.
    const WidgetId tip_id = WidgetId::from_key("tooltip");
    const Rect window = window_of(ctx);
    const Frame frame = Frame::popup(*s);
    // Leaves 4 on each side of a narrow window: a style width of 400 in a window 300 wide becomes
    // 292. The floor of 24 keeps some width in a tiny one.
    const float width = std::max(std::min(s->spacing.tooltip_width, window.width() - 8.0f), 24.0f);
    const Vec2 margins = frame.inner_margin.sum() + frame.outer_margin.sum();
    // The measure function gets the width inside the margins, which are then added back to get the
    // framed size. With no measure and nothing remembered, a height of 24 is assumed.
    const Vec2 size = measure ? measure(width - margins.x) + margins
                              : ctx.memory().get<Vec2>(tip_id.with("size")).value_or(Vec2{width, 24.0f});
    const Vec2 at = tooltip_origin(response.rect, ctx.pointer().latest_position, size, window);
    // The great height leaves the content free to grow downwards; the frame then closes around
    // what was used.
    Ui tip(ctx, tip_id, Rect::from_min_size(at, {width, 10000.0f}), {layer_order::kTooltip, tip_id});
    ctx.accessibility().push_parent(tip_id);
    const Response framed = frame.show_in(tip, tip.max_rect(), body);
    ctx.accessibility().pop_parent();
    ctx.accessibility().add(tip_id, AccessRole::Tooltip, text).rect = framed.rect;
    // Stored after layout, so the next placement without a measure uses a real size.
    ctx.memory().insert(tip_id.with("size"), framed.rect.size());
    return true;
}

}  // namespace

// Has no measure function, so the position relies on the remembered size and can be off when the
// content has changed since.
bool hover_tooltip_ui(const Response& response, const std::function<void(Ui&)>& body) {
    return show_tooltip(response, {}, body, {});
}

// The text is measured only once the tooltip is due, because show_tooltip calls measure after its
// own checks. The null test has to come first here, as the context is dereferenced for the lambda.
bool hover_tooltip(const Response& response, std::string_view text) {
    if (response.ctx == nullptr) return false;
    Context& ctx = *response.ctx;
    // The label's own layout, so the tooltip's size is known before it is placed.
    const auto measure = [&](float wrap_width) {
        return lay_out(ctx, *style(ctx), text, TextStyle::body, TextWrapping::wrap_at(wrap_width))->size();
    };
    return show_tooltip(response, text, [&](Ui& ui) { label(ui, text, LabelFit::wrap); }, measure);
}

}  // namespace velmora::gui
