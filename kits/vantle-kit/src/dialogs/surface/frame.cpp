/*
 * Draws the top part of a dialog: a tile with title, version and subtitle, an optional
 * description, and large action buttons. The show method works downwards, then chooses between one
 * full-width button and a grid of two columns. Both paths use the same button painter, and a click
 * comes back as the key of its action, or as an empty optional when nothing was clicked. Widths
 * are worked out by small static helpers, so the button's text room and the grid's columns follow
 * from the available width alone.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

gui::FontId proportional(float size) { return {size, std::string(gui::kProportional)}; }

// The tile, then the titles column: the title at 19.5 with the version pill beside it,
// wrapping under it when they do not fit, and the subtitle below.
void header_row(gui::Ui& ui, const vantle::Theme& t, const DialogFrame& f, DialogTile tile, float text_width) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_item_spacing({14.0f, row.item_spacing().y});
        dialogs::paint_tile_icon(row, t, tile.icon, 50.0f, tile.tone);
        gui::Ui col = row.child_at_cursor("titles", gui::Layout::top_down());
        // The fixed width is what makes the version pill and the subtitle wrap inside the column
        // instead of widening the row.
        col.set_fixed_width(text_width);
        col.set_item_spacing({col.item_spacing().x, 4.0f});
        col.with_layout(gui::Layout::wrapping_row().with_cross(gui::Align::center), [&](gui::Ui& titles) {
            titles.set_item_spacing({8.0f, 4.0f});
            label(titles, f.title, DialogFrame::title_font(), t.text);
            if (f.version) {
                std::string pill = "v";
                pill.append(*f.version);
                dialogs::status_chip(titles, t, vantle::icons::kNone, pill, 0);
            }
        });
        if (f.subtitle && !f.subtitle->empty()) {
            label(col, *f.subtitle, proportional(12.5f), t.muted_text, gui::LabelFit::wrap);
        }
        row.commit_child(col);
    });
}

void action_grid(gui::Ui& ui, const vantle::Theme& t, const DialogFrame& f, float cw,
                 std::optional<std::string_view>& result) {
    ui.set_item_spacing({ui.item_spacing().x, 10.0f});
    // Row c holds the actions 2c and 2c + 1. With three actions the rows start at 0 and 2, and
    // since 2 + 1 equals the count, the last one is drawn alone at the width of one column.
    for (std::size_t c = 0; 2 * c < f.actions.size(); ++c) {
        const std::size_t first = 2 * c;
        if (first + 1 == f.actions.size()) {
            if (DialogFrame::action_button(ui, t, f.action_id(first), f.actions[first], cw)) {
                result = f.actions[first].key;
            }
            break;
        }
        ui.horizontal([&](gui::Ui& row) {
            row.set_item_spacing({10.0f, row.item_spacing().y});
            for (std::size_t i = first; i < first + 2; ++i) {
                if (DialogFrame::action_button(row, t, f.action_id(i), f.actions[i], cw)) result = f.actions[i].key;
            }
        });
    }
}

}  // namespace

gui::FontId DialogFrame::title_font() { return proportional(19.5f); }

// Built from the position, so focus and hover animation stay with the slot when the actions
// change.
gui::WidgetId DialogFrame::action_id(std::size_t index) const {
    return id.with("action").with(static_cast<std::uint64_t>(index));
}

// Half of the width after a gap of 10, rounded down to whole points: 520 gives 255. The gap must
// match the horizontal spacing in the grid. The lower bound of 120 takes over for narrow dialogs,
// as 200 would give 95.
float DialogFrame::column_width(float available) {
    const float w = std::max(available, 200.0f);
    return std::max(std::floor((w - 10.0f) / 2.0f), 120.0f);
}

// The left 55 points are a margin of 12, the tile of 32 and a gap of 11; the right 32 hold the
// arrow, whose box starts 25 points from the edge at rest. A button 255 wide leaves 168 for text.
float DialogFrame::text_room(float x0, float x1) { return std::max(x1 - 32.0f - (x0 + 55.0f), 40.0f); }

// Hover moves the fill at most 85 percent of the way to the subtle fill in the dark theme and 75
// in the light one. The pressed tint goes on top of that, so a press shows at any stage of the
// hover.
Color32 DialogFrame::button_fill(const vantle::Theme& t, float h, bool pressed) {
    const Color32 fill = t.dark ? th::mix(t.panel_surface, t.subtle_fill, 0.85f * h)
                                : th::mix(t.window_background, t.subtle_fill, 0.75f * h);
    return pressed ? th::mix(fill, t.border, 0.22f) : fill;
}

std::optional<std::string_view> DialogFrame::show(gui::Ui& ui, const vantle::Theme& t, DialogTile tile) const {
    const float available = ui.available_size().x;
    // Takes off the tile, the gap of 14 set in the header row, and 32 points kept free at the
    // right, where a sheet without a header band places its close button over this content.
    header_row(ui, t, *this, tile, std::max(available - 50.0f - 14.0f - 32.0f, 160.0f));
    if (description) {
        ui.add_space(10.0f);
        label(ui, *description, proportional(12.0f), t.muted_text, gui::LabelFit::wrap);
    }
    std::optional<std::string_view> result;
    if (actions.empty()) return result;
    ui.add_space(14.0f);
    if (actions.size() == 1) {
        // A single action takes the whole width instead of half a grid row.
        if (action_button(ui, t, action_id(0), actions[0], std::max(available, 200.0f))) result = actions[0].key;
        return result;
    }
    // The grid gets its own child because it changes the item spacing, which would otherwise carry
    // over to whatever the caller draws next.
    gui::Ui grid = ui.child_at_cursor("actions", gui::Layout::top_down());
    action_grid(grid, t, *this, column_width(available), result);
    ui.commit_child(grid);
    return result;
}

// Draws one action and returns whether it was clicked. Space, accessibility node and hover state
// are handled before the clip test, so a button scrolled out of view still takes part in layout
// and focus.
bool DialogFrame::action_button(gui::Ui& ui, const vantle::Theme& t, gui::WidgetId id, const FrameAction& a,
                                float width) {
    const gui::Response r = ui.allocate_exact_size({width, 56.0f}, gui::Sense::click_focus(), id);
    gui::AccessNode& node = ui.ctx().accessibility().add(r.id, gui::AccessRole::Button, a.title);
    node.rect = r.rect;
    if (r.has_focus) node.state |= gui::access_state::kFocused;
    if (r.hovered) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    const float h = vantle::animation::ease_toggle(ui.ctx(), id, r.hovered || r.has_focus);
    const Rect rect = r.rect;
    if (ui.clip_rect().intersects(rect)) {
        const float x0 = rect.min.x;
        const float x1 = rect.max.x;
        const float cy = rect.center().y;
        const Color32 fill = button_fill(t, h, r.is_pointer_button_down_on());
        Color32 edge, tile_fill, tile_edge, glyph, chevron;
        if (a.emphasis) {
            // The constant is the share at rest and the factor of h the part added by hover: this
            // edge runs from 24 to 66 percent accent. The pairs for the glyph and the emphasised
            // arrow add up to 1, so they reach the full text colour.
            edge = th::mix(t.border, t.accent, 0.42f * h + 0.24f);
            tile_fill = t.accent;
            // An alpha of 0 tells the stroke step below to skip the tile's outline.
            tile_edge = Color32::transparent();
            glyph = t.text_on_accent;
            chevron = th::mix(t.muted_text, t.text, 0.65f * h + 0.35f);
        } else {
            edge = th::mix(t.border, t.muted_text, 0.28f * h + 0.14f);
            tile_fill = t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.35f * h + 0.45f) : t.panel_surface;
            tile_edge = t.border;
            glyph = th::mix(t.muted_text, t.text, 0.58f * h + 0.42f);
            chevron = th::mix(t.muted_text, t.text, h);
        }
        gui::Painter& p = ui.painter();
        p.rect_filled(rect, gui::CornerRadii::same(9), fill);
        p.rect_stroke(rect, gui::CornerRadii::same(9), {1.0f, edge}, gui::StrokeKind::inside);
        // A light line just under the top edge, shortened by the corner radius at both ends so
        // that it does not run across the rounded corners.
        p.line({x0 + 9.0f, rect.min.y + 1.0f}, {x1 - 9.0f, rect.min.y + 1.0f},
               {1.0f, Color32::from_white_alpha(t.dark ? 14 : 170)});
        const Rect tile{{x0 + 12.0f, cy - 16.0f}, {x0 + 44.0f, cy + 16.0f}};
        p.rect_filled(tile, gui::CornerRadii::same(7), tile_fill);
        if (tile_edge.a != 0) p.rect_stroke(tile, gui::CornerRadii::same(7), {1.0f, tile_edge}, gui::StrokeKind::inside);
        vantle::icons::paint(a.icon, p, Rect::from_center_size(tile.center(), {15.5f, 15.5f}), glyph);

        gui::Fonts& fonts = gui::fonts(ui.ctx());
        const float x = x0 + 55.0f;
        const float room = text_room(x0, x1);
        // Both texts are cut to the same room, so neither can run under the arrow.
        const vantle::text::FittedText title = vantle::text::fit_with_ellipsis(fonts, a.title, proportional(13.0f), room);
        const float th1 = title.galley->size().y;
        if (!a.description) {
            vantle::text::paint_fitted(p, {x, cy - th1 / 2.0f}, *title.galley, t.text);
        } else {
            const vantle::text::FittedText d =
                vantle::text::fit_with_ellipsis(fonts, *a.description, proportional(11.0f), room);
            // Centres title and description as one block with 2 points between them. With heights
            // of 16 and 14 the total is 32, so the title starts 16 above the centre and the
            // description 2 below it.
            const float total = th1 + 2.0f + d.galley->size().y;
            vantle::text::paint_fitted(p, {x, cy - total / 2.0f}, *title.galley, t.text);
            vantle::text::paint_fitted(p, {x, cy - total / 2.0f + th1 + 2.0f}, *d.galley, t.muted_text);
        }
        // The arrow slides 3 points to the right as the hover amount goes from 0 to 1.
        vantle::icons::paint(vantle::icons::kArrowRight, p, Rect::from_center_size({x1 - 18.0f + 3.0f * h, cy}, {14.0f, 14.0f}), chevron);
        // Painted last, so the focus ring lies over the ordinary edge.
        if (r.has_focus) {
            p.rect_stroke(rect.shrink(0.75f), gui::CornerRadii::same(9), {1.5f, t.accent}, gui::StrokeKind::inside);
        }
    }
    return r.clicked;
}

}  // namespace velmora::kit
