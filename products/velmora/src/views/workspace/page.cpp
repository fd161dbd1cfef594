/*
 * Lays out the workspace window for one frame and returns the commands its views asked for.
 * root_layout_with draws the title bar and the status strip, gives the remaining area to the
 * central panel and finishes with overlays, shortcuts and dialogs. The central panel is cut by
 * nested splits: waveform above, then score, then piano roll beside mixer. Views come in through
 * Slots, so the layout can run with some of them absent. Split sizes live in the ViewState and are
 * written back after each split is shown, while the split functions hold the arithmetic and its
 * limits.
 */
#include "velmora/app/views/workspace/page.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/app/views/score/score_panel.hpp"
#include "velmora/app/views/score/staff_area.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/menu_bar.hpp"
#include "velmora/app/views/workspace/mixer.hpp"
#include "velmora/app/views/workspace/roll_view.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/split_pane.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::workspace {
namespace {

using gui::Rect;
using gui::Vec2;

constexpr float kCorner = 12.0f;
constexpr float kEdge = 7.0f;

Rect window_rect(const gui::Context& ctx) {
    // Falls back to 1024 by 768 at the origin while the viewport has not reported a content
    // rectangle.
    return ctx.viewport().content_rect.value_or(Rect::from_min_size({}, {1024.0f, 768.0f}));
}

// A pane whose view is not on the page yet: a plain panel, so the split still reads.
void empty_pane(gui::Ui& ui) {
    const vantle::Theme t = vantle::theme::current(ui);
    const Rect r = ui.max_rect();
    ui.painter().rect(r, gui::CornerRadii::same(6), t.panel_surface, {1.0f, t.border});
}

void pane_body(const Slots::RegionBody& body, gui::Ui& ui, const ViewContext& vc, Shared shared) {
    if (body) {
        body(ui, vc, shared);
    } else {
        empty_pane(ui);
    }
}

// The 20 × 20 app tile; a click opens the about dialog.
bool show_tile(gui::Ui& ui) {
    const gui::Response r =
        ui.allocate_exact_size({20.0f, 20.0f}, gui::Sense::clicks(), gui::WidgetId::from_key("velm-app-tile"));
    vantle::widgets::paint_tile(ui.painter(), r.rect, vantle::theme::current(ui));
    r.on_hover_cursor(gui::CursorIcon::PointingHand);
    return r.clicked;
}

}  // namespace

// Built once on first use and shared by later calls. The lambdas capture nothing; they adapt each
// view's own parameters to the common slot signature.
const Slots& standard_slots() {
    static const Slots slots = [] {
        Slots s;
        s.menus = [](gui::Ui& row, const ViewContext& vc, Shared shared) {
            menu_bar::show(row, vc, shared.view, shared.commands,
                           [](gui::Ui& help) { update::UpdateDialog::menu_entry(help); });
        };
        s.score_panel = [](gui::Ui& pane, const ViewContext& vc, Shared shared) {
            score_panel(pane, vc, shared.view, shared.commands, {score_panel::header, score_panel::staff_area});
        };
        s.piano_roll = [](gui::Ui& pane, const ViewContext& vc, Shared shared) {
            roll_view::show(pane, vc, shared.view, shared.commands);
        };
        s.toolbar = [](gui::Ui& ui, const ViewContext& vc, Shared shared) {
            transport_bar::frame(ui, vc, shared.view, shared.commands);
        };
        s.status_strip = [](gui::Context& ctx, const ViewContext& vc, Shared shared) {
            status_bar::show(ctx, vc, shared.view);
        };
        s.shortcuts = [](gui::Context& ctx, const ViewContext& vc, Shared shared) {
            shortcuts(ctx, vc, shared.view, shared.commands);
        };
        s.dialogs = [](gui::Context& ctx, const ViewContext& vc, Shared shared) {
            modals::show(ctx, vc, shared,
                         [](gui::Context& c, const ViewContext& v2, Shared s2) { about_dialog::show(c, s2.view, v2.version); });
        };
        s.mixer = [](gui::Ui& ui, const ViewContext& vc, Shared shared) {
            mixer::frame(ui, vc, shared.view, shared.commands);
        };
        s.start_screen = [](gui::Context& ctx, const ViewContext& vc, Shared shared) {
            start_screen::show(ctx, vc, shared.view, shared.commands);
        };
        return s;
    }();
    return slots;
}

Commands root_layout(gui::Context& ctx, const ViewContext& vc, ViewState& view) {
    return root_layout_with(ctx, vc, view, standard_slots());
}

// Each slot is tested before it is called, so a caller may leave any of them empty. The order
// matters for the bars, since the panel is measured from the space left after them.
Commands root_layout_with(gui::Context& ctx, const ViewContext& vc, ViewState& view, const Slots& slots) {
    Commands commands;
    // Refers to the caller's view state and to the local list, so commands pushed by a slot end up
    // in the return value. It must not be kept beyond this call.
    const Shared shared{view, commands};
    transport_space(ctx, vc, view, commands);
    title_bar(ctx, vc, shared, slots);
    if (slots.status_strip) slots.status_strip(ctx, vc, shared);

    // The central panel fills what the bars left.
    Rect free = gui::available_screen_rect(ctx);
    // title_bar draws into a fixed rectangle of its own, so its height is kept free here
    // explicitly; the larger value wins if the bars already reserved more.
    free.min.y = std::max(free.min.y, window_rect(ctx).min.y + kit::kTitleBarHeight);
    const gui::WidgetId id = gui::WidgetId::from_key("velm-central");
    gui::Ui panel(ctx, id, free, {gui::layer_order::kBackground, id});
    const vantle::Theme t = vantle::theme::current(panel);
    panel.painter().rect_filled(free, {}, t.window_background);
    const Rect inner{{free.min.x + 12.0f, free.min.y + 8.0f}, {free.max.x - 12.0f, free.max.y - 8.0f}};
    // A very small window can leave nothing inside the margins, and then the content is skipped
    // rather than laid out in an inverted rectangle.
    if (inner.width() > 0.0f && inner.height() > 0.0f) {
        gui::Ui content = panel.child_in_rect("content", inner, gui::Layout::top_down());
        content.set_clip_rect(inner.intersect(panel.clip_rect()));
        error_strip_body(content, vc, shared, slots);
    }

    drop_overlay(ctx, view);
    border_resize(ctx);
    if (view.start_screen_open && slots.start_screen) slots.start_screen(ctx, vc, shared);
    if (slots.shortcuts) slots.shortcuts(ctx, vc, shared);
    if (slots.dialogs) slots.dialogs(ctx, vc, shared);
    return commands;
}

// Clicks are turned into state and commands after the bar is drawn: the tile opens the about
// dialog, and closing only requests the quit action, leaving the caller to carry it out.
void title_bar(gui::Context& ctx, const ViewContext& vc, Shared shared, const Slots& slots) {
    const Rect window = window_rect(ctx);
    const Rect rect = Rect::from_min_size(window.min, {window.width(), kit::kTitleBarHeight});
    const gui::WidgetId id = gui::WidgetId::from_key("velm-title-area");
    gui::Ui bar(ctx, id, rect, {gui::layer_order::kBackground, id});
    const vantle::Theme t = vantle::theme::current(bar);
    const kit::WindowLabels labels = kit::window_controls::labels(shared.view.language);
    const std::string title = vc.session != nullptr ? document_name(vc.project_path, vc.session->project()) : "";
    kit::TitleBarContent content{"Velmora", title, vc.dirty, show_tile, nullptr};
    // The lambda captures locals by reference, which holds because content is used only within
    // this call.
    if (slots.menus) content.menus = [&](gui::Ui& row) { slots.menus(row, vc, shared); };
    bool tile_clicked = false;
    const bool close = vantle::theme::with_scoped_theme(bar, t, [&](gui::Ui& r) {
        return kit::TitleBar::show(r, kit::theme::window_chrome_colors(t), nullptr, labels, true, tile_clicked,
                                   content);
    });
    if (tile_clicked) shared.view.about_open = true;
    if (close) shared.commands.emplace_back(cmd::RequestAction{action::Quit{}});
}

// Names the resize zone under a point: 0 top, 1 bottom, 2 right, 3 left, 4 top right, 5 bottom
// right, 6 top left, 7 bottom left. The right and bottom sides of the window are exclusive. The
// result indexes the cursor table in border_resize, so the numbering must change in both places
// together.
std::optional<std::uint8_t> border_zone(Rect window, Vec2 p) {
    if (!(p.x >= window.min.x && p.x < window.max.x && p.y >= window.min.y && p.y < window.max.y))
        return std::nullopt;
    const float left = p.x - window.min.x;
    const float right = window.max.x - p.x;
    const float top = p.y - window.min.y;
    const float bottom = window.max.y - p.y;
    // Corners are tested before edges because they overlap. In an 800 by 600 window at the origin,
    // (795, 10) is 5 from the right and 10 from the top, giving 4; (795, 300) gives 2, and (400,
    // 10) gives nothing, since 10 is beyond the edge width of 7.
    if (top < kCorner && right < kCorner) return 4;
    if (bottom < kCorner && right < kCorner) return 5;
    if (top < kCorner && left < kCorner) return 6;
    if (bottom < kCorner && left < kCorner) return 7;
    if (top < kEdge) return 0;
    if (bottom < kEdge) return 1;
    if (right < kEdge) return 2;
    if (left < kEdge) return 3;
    return std::nullopt;
}

kit::ResizeDirection border_direction(std::uint8_t code) {
    // The kit's directions are numbered as the zones are.
    return static_cast<kit::ResizeDirection>(code & 7u);
}

void border_resize(gui::Context& ctx) {
    const gui::ViewportInfo& vp = ctx.viewport();
    // A maximized or fullscreen window has no border to drag. A state the platform does not report
    // counts as false.
    if (vp.maximized.value_or(false) || vp.fullscreen.value_or(false)) return;
    const std::optional<Vec2> pointer = ctx.pointer().latest_position;
    if (!pointer) return;
    const std::optional<std::uint8_t> code = border_zone(window_rect(ctx), *pointer);
    if (!code) return;
    // Indexed by zone code, so the order follows border_zone.
    constexpr gui::CursorIcon kCursors[8] = {
        gui::CursorIcon::ResizeVertical, gui::CursorIcon::ResizeVertical,   gui::CursorIcon::ResizeHorizontal,
        gui::CursorIcon::ResizeHorizontal, gui::CursorIcon::ResizeNeSw,     gui::CursorIcon::ResizeNwSe,
        gui::CursorIcon::ResizeNwSe,       gui::CursorIcon::ResizeNeSw,
    };
    ctx.set_cursor_icon(kCursors[*code]);
    if (ctx.pointer().was_pressed(gui::PointerButton::Primary)) kit::window::drag_border(ctx, border_direction(*code));
}

void drop_overlay(gui::Context& ctx, const ViewState& view) {
    if (ctx.input().hovered_files().empty()) return;
    const gui::WidgetId id = gui::WidgetId::from_key("velm-drop");
    const Rect window = window_rect(ctx);
    // The foreground layer puts the overlay above the central panel, which is on the background
    // layer.
    gui::Ui overlay(ctx, id, window, {gui::layer_order::kForeground, id});
    const vantle::Theme t = vantle::theme::current(overlay);
    const std::string_view text = product_text(view.language, "file.drop");
    vantle::widgets::paint_backdrop(overlay.painter(), window, gui::CornerRadii::same(10), t.dark, t.accent, text, ctx);
    gui::AccessNode& node = ctx.accessibility().add(id, gui::AccessRole::Group, text);
    node.rect = window;
}

void error_strip_body(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots) {
    ui.set_item_spacing({ui.item_spacing().x, 8.0f});
    if (slots.toolbar) slots.toolbar(ui, vc, shared);
    // Measured before the callout, so the difference taken afterwards includes both the callout
    // and the spacing around it. Without an error the difference is 0.
    const float below_toolbar = ui.available_size().y;
    if (vc.status != nullptr && vc.status->kind == StatusLine::Kind::Error) {
        const kit::i18n::Language language = shared.view.language;
        kit::Callout pill;
        pill.id_salt = "velm-error";
        pill.tone = 4;
        pill.title = product_text(language, vc.status->key);
        pill.action_label = product_text(language, "action.details");
        pill.dismissible = true;
        pill.close_tooltip = product_text(language, "action.close");
        const kit::CalloutResponse r = pill.show(ui);
        if (r.action) shared.view.error_details_open = true;
        if (r.dismissed) shared.commands.emplace_back(cmd::ClearStatus{});
    }
    // What the error strip takes comes out of the score panel, so that the roll does not move
    // under a pointer when an error appears during a gesture.
    const float strip = std::max(below_toolbar - ui.available_size().y, 0.0f);
    kit::SplitPane wave = kit::SplitPane::create(gui::WidgetId::from_key("velm-wave-split"), 2);
    wave.default_size(split::kWaveDefault).min_sizes(split::kWaveMin, split::kWaveBottomMin);
    float height = shared.view.wave_pane_height;
    wave.show(
        ui, height, [&](gui::Ui& top) { waveform::page_body(top, vc, shared); },
        [&](gui::Ui& bottom) { score_split(bottom, vc, shared, slots, strip); });
    // The split changes height in place when its divider is dragged; the value is brought back
    // into range before it is stored for the next frame.
    shared.view.wave_pane_height = split::wave_height_after(height);
}

// Shows the score above the roll and mixer, with lent being the height an error strip has taken
// from this area. A negative or non-finite value counts as none.
void score_split(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots, float lent) {
    // The fraction holds over the height the split would have without what was lent above;
    // the lent height comes out of the score panel alone, so the lower pane keeps its size.
    const float borrowed = std::isfinite(lent) ? std::max(lent, 0.0f) : 0.0f;
    const split::ScoreSizes full = split::score_sizes(ui.available_size().y + borrowed, shared.view.score_fraction);
    const split::ScoreSizes s = split::score_sizes(ui.available_size().y, shared.view.score_fraction);
    kit::SplitPane pane = kit::SplitPane::create(gui::WidgetId::from_key("velm-score-split"), 2);
    pane.default_size(s.default_top).min_sizes(s.min_top, s.min_bottom);
    // With full.b 600, s.b 552 and a fraction of 0.57, full.handed_in is 342 and top becomes 342 -
    // 48 = 294. The lower pane gets 258 either way, unless the limits of the shorter area step in.
    float top = std::clamp(full.handed_in - (full.b - s.b), s.min_top, std::max(s.b - s.min_bottom, s.min_top));
    float shown = top;
    pane.show(
        ui, top,
        [&](gui::Ui& score) {
            // Takes the height the score pane really received in this frame, which can differ from
            // the one asked for; top stands in if the pane is not drawn.
            shown = score.max_rect().height();
            pane_body(slots.score_panel, score, vc, shared);
        },
        [&](gui::Ui& lower) { mixer_split(lower, vc, shared, slots); });
    // Adds the lent height back before dividing, so the strip does not alter the stored fraction:
    // (294 + 48) / 600 is 0.57 again. Dividing 294 by 552 would shrink the score a little on each
    // frame.
    shared.view.score_fraction = split::score_fraction_after(shown + (full.b - s.b), full.b);
}

void mixer_split(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots) {
    kit::SplitPane pane = kit::SplitPane::create(gui::WidgetId::from_key("velm-mixer-split"), 1);
    const float width = shared.view.mixer_width;
    pane.default_size(std::isfinite(width) ? width : 392.0f).min_sizes(split::kMixerMin, split::kRollMin);
    float stored = width;
    // The first callback fills the pane whose width is stored, the mixer; the roll takes the rest.
    pane.show(
        ui, stored,
        [&](gui::Ui& right) {
            const Rect r = right.max_rect();
            const Rect framed{{r.min.x + 7.0f, r.min.y + 4.0f}, {r.max.x - 7.0f, r.max.y - 4.0f}};
            gui::Ui inner = right.child_in_rect("velm-mixer-frame", framed, gui::Layout::top_down());
            inner.set_clip_rect(framed.intersect(right.clip_rect()));
            pane_body(slots.mixer, inner, vc, shared);
        },
        [&](gui::Ui& left) { pane_body(slots.piano_roll, left, vc, shared); });
    shared.view.mixer_width = stored;
}

namespace split {

// Computes the limits and the starting height of the score pane. Here b is the height shared by
// both panes once the divider is taken off, based on no less than kWaveBottomMin.
ScoreSizes score_sizes(float available_height, float score_fraction) {
    ScoreSizes s;
    const float h = std::isfinite(available_height) ? available_height : 0.0f;
    s.b = std::max(h, kWaveBottomMin) - kDivider;
    // The lower pane holds the roll: it keeps the height of the roll's tool strip (more than
    // 154 px or 0.46 b), taken from the score panel when the area is short.
    s.min_bottom = std::min(roll_view::kToolsMinHeight, s.b - 40.0f);
    // The last term keeps the two minimums from adding up to more than b. For b of 300 the first
    // term gives 138, for 600 the fixed 158 is smaller.
    s.min_top = std::min({0.46f * s.b, 158.0f, s.b - s.min_bottom});
    s.default_top = 0.6f * s.b;
    const float f = std::isfinite(score_fraction) ? score_fraction : 0.57f;
    // The outer min is applied last, so the lower pane's minimum wins over the wanted fraction.
    s.handed_in = std::min(s.b - s.min_bottom, std::max(s.min_top, f * s.b));
    return s;
}

// The finite check is needed because std::clamp would let a NaN through into the stored height.
float wave_height_after(float shown) {
    return std::clamp(std::isfinite(shown) ? shown : kWaveDefault, kWaveMin, kWaveMax);
}

// Inverse of the f * b step in score_sizes, with the same 0.57 when the height is not finite or b
// is not positive, which also avoids dividing by zero.
float score_fraction_after(float top_size, float b) {
    const float f = b > 0.0f && std::isfinite(top_size) ? top_size / b : 0.57f;
    return std::clamp(f, kScoreFractionMin, kScoreFractionMax);
}

}  // namespace split
}  // namespace velmora::app::workspace
