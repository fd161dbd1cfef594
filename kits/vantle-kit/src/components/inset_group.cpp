/*
 * Draws a recessed strip of fixed height that holds a row of controls supplied by the caller. The
 * frame paints the fill, the body fills a child row, and the border and inner shadow line follow
 * once the strip's rectangle is known.
 */
#include "velmora/kit/components/inset_group.hpp"

#include <algorithm>

#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit {

// The heights equal those of buttons with the same size number and density, so a button and a
// group side by side line up.
float InsetGroup::height(std::uint8_t size, bool comfortable) {
    switch (size) {
        case 1: return 24.0f;
        case 2: return 28.0f;
        case 3: return 34.0f;
        default: return comfortable ? 28.0f : 24.0f;
    }
}

gui::Response InsetGroup::show_dyn(gui::Ui& ui, const InsetGroup& group, const std::function<void(gui::Ui&)>& body) {
    namespace th = vantle::theme;
    const vantle::Theme t = vantle::theme::current(ui);
    const float h = height(group.size, t.comfortable);
    const std::uint8_t r = radius(group.size);
    gui::Frame frame;
    // Only the sides get a margin; one above or below would add to the fixed height.
    frame.inner_margin = {static_cast<float>(group.margin_left), static_cast<float>(group.margin_right), 0.0f, 0.0f};
    frame.fill = th::mix(t.window_background, t.panel_surface, t.dark ? 0.34f : 0.25f);
    frame.corner_radius = gui::CornerRadii::same(r);
    const gui::Response strip = frame.show(ui, [&](gui::Ui& inner) {
        // Equal minimum and maximum pin the height, and the child row repeats both so its content
        // is centred in the same span.
        inner.set_min_height(h);
        inner.set_max_height(h);
        inner.set_item_spacing({group.item_spacing, inner.item_spacing().y});
        gui::Ui row = inner.child_at_cursor("row", gui::Layout::left_to_right());
        row.set_min_height(h);
        row.set_max_height(h);
        row.set_item_spacing({group.item_spacing, row.item_spacing().y});
        body(row);
        inner.commit_child(row);
    });
    const gui::Rect rect = strip.rect;
    if (ui.painter().is_visible() && ui.clip_rect().intersects(rect)) {
        gui::Painter& p = ui.painter();
        p.rect_stroke(rect, gui::CornerRadii::same(r),
                      {1.0f, th::mix(t.border, t.muted_text, t.dark ? 0.18f : 0.14f)}, gui::StrokeKind::inside);
        const float inset = std::max(static_cast<float>(r), 3.0f);
        // The line stops short of the rounded corners at both ends. With a radius of 5 the strip
        // must be wider than 14 points, which leaves at least 4 points of line.
        if (rect.width() > 2.0f * r + 4.0f) {
            p.line({rect.min.x + inset, rect.min.y + 1.5f}, {rect.max.x - inset, rect.min.y + 1.5f},
                   {1.0f, gui::Color32::from_black_alpha(t.dark ? 42 : 12)});
        }
    }
    return strip;
}

}  // namespace velmora::kit
