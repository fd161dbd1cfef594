/*
 * Paints small parts for dialogs: thin dividers, a square icon tile and a status chip. Both
 * paint_tile_icon overloads end in tile, one with an icon and the other with a painter callback.
 * No animation state is kept here: phase comes from the caller, who must advance it and request
 * the repaints. Widths and radii are worked out in separate functions that the painting code
 * calls, so measuring and drawing agree.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/tile_arc.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit::dialogs {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

using vantle::widgets::tone_colour;

// Clamped before the cast, so a value out of range stops at 0 or 255 and does not wrap.
std::uint8_t alpha_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void line_divider(gui::Ui& ui, Color32 colour) {
    const Rect r = ui.allocate_exact_space({std::max(ui.available_size().x, 1.0f), 1.0f});
    ui.painter().rect_filled(r, {}, colour);
}

struct TileColours {
    Color32 fill;
    Color32 outline;
    Color32 icon;
};

// Tone 0 is neutral and tone 1 uses the accent; any other tone tints the panel and border colours
// with its own. In a light theme the neutral fill equals the panel surface, so the outline alone
// sets the tile apart.
TileColours tile_colours(const vantle::Theme& t, vantle::Tone tone) {
    const bool d = t.dark;
    if (tone == 0) {
        return {d ? th::mix(t.panel_surface, t.raised_surface, 0.45f) : t.panel_surface, t.border, t.muted_text};
    }
    if (tone == 1) {
        return {th::mix(t.panel_surface, t.accent, d ? 0.18f : 0.10f), th::mix(t.border, t.accent, d ? 0.42f : 0.28f),
                t.accent_strong};
    }
    const Color32 c = tone_colour(t, tone);
    return {th::mix(t.panel_surface, c, d ? 0.15f : 0.085f), th::mix(t.border, c, d ? 0.34f : 0.22f), c};
}

Rect tile(gui::Ui& ui, const vantle::Theme& t, vantle::Icon icon, const TilePainter* glyph, float side,
          vantle::Tone tone, bool spinner, float phase) {
    const float s = std::max(side, 0.0f);
    const gui::Response r = ui.allocate_exact_size({s, s}, gui::Sense::hover());
    const Rect rect = r.rect;
    // Lets painting reach 4 points past the tile, but not beyond the region's own clip.
    gui::Painter p = ui.painter().with_clip(rect.expand(4.0f).intersect(ui.clip_rect()));
    const TileColours c = tile_colours(t, tone);
    const auto radii = gui::CornerRadii::same(tile_radius(s));
    p.rect_filled(rect, radii, c.fill);
    p.rect_stroke(rect, radii, {1.0f, c.outline});
    // Insets the highlight line along the top edge. At side 48 this is 11.52, just past the corner
    // radius of 11.
    const float w = std::max(0.24f * s, 6.0f);
    p.line({rect.min.x + w, rect.min.y + 1.5f}, {rect.max.x - w, rect.min.y + 1.5f},
           {1.0f, Color32::from_white_alpha(t.dark ? 22 : 180)});
    if (spinner) {
        const auto points = spinner_points(rect.center(), s, phase);
        p.path(points, false, Color32::transparent(), {1.6f, tone_colour(t, tone)});
    }
    // Both the pointer and the function it points to are tested, as an empty function cannot be
    // called; the icon is painted instead.
    if (glyph && *glyph) {
        (*glyph)(p, rect.shrink(6.0f));
    } else {
        vantle::icons::paint(icon, p, Rect::from_center_size(rect.center(), {0.46f * s, 0.46f * s}), c.icon);
    }
    return rect;
}

}  // namespace

void divider(gui::Ui& ui, const vantle::Theme& theme) { line_divider(ui, theme.border); }

void soft_divider(gui::Ui& ui, const vantle::Theme& theme) {
    line_divider(ui, th::mix(theme.border, theme.raised_surface, theme.dark ? 0.48f : 0.42f));
}

// About a quarter of the side, held between 8 and 16: 48 gives 11, 20 gives 8 and 100 gives 16. A
// side that is not finite gives 8, because converting NaN to an integer is undefined.
std::uint8_t tile_radius(float side) {
    const float r = std::isfinite(side) ? std::floor(0.24f * side) : 8.0f;
    return static_cast<std::uint8_t>(std::clamp(r, 8.0f, 16.0f));
}

// One unit of phase is a full turn: the start angle is -π/2 at phase 0 and 0 at phase 0.25. The
// sweep is about 101 degrees and the radius 0.44 of the side, so the arc stays within the tile.
std::vector<Vec2> spinner_points(Vec2 centre, float side, float phase) {
    constexpr float kSweep = 1.7592919f;
    const float start = phase * 2.0f * std::numbers::pi_v<float> - std::numbers::pi_v<float> * 0.5f;
    std::vector<Vec2> out;
    tile_arc_points(centre, 0.44f * side, start, kSweep, 16, out);
    return out;
}

Rect paint_tile_icon(gui::Ui& ui, const vantle::Theme& theme, vantle::Icon icon, float side, vantle::Tone tone,
                     bool spinner, float phase) {
    return tile(ui, theme, icon, nullptr, side, tone, spinner, phase);
}

Rect paint_tile_icon(gui::Ui& ui, const vantle::Theme& theme, const TilePainter& glyph, float side, vantle::Tone tone,
                     bool spinner, float phase) {
    return tile(ui, theme, vantle::icons::kNone, &glyph, side, tone, spinner, phase);
}

// Must match the steps of x in status_chip: 8 at each end, 13 for the pulse dot and 16 for the
// icon. A text of 40 with both gives 85; it starts at 37, ends at 77 and leaves 8. The result is
// never below 28.
float status_chip_width(float text_width, bool has_icon, bool pulse) {
    return std::max(text_width + (has_icon ? 16.0f : 0.0f) + (pulse ? 29.0f : 16.0f), 28.0f);
}

gui::Response status_chip(gui::Ui& ui, const vantle::Theme& t, vantle::Icon icon, std::string_view text,
                          vantle::Tone tone, bool pulse, float phase) {
    const gui::FontId font{11.0f, std::string(gui::kMonospace)};
    const auto galley = vantle::text::layout_job(gui::fonts(ui.ctx()), text, font);
    const bool has_icon = icon != vantle::icons::kNone;
    // Empty text counts as zero wide, whatever size its layout reports.
    const float width = status_chip_width(text.empty() ? 0.0f : galley->size().x, has_icon, pulse);
    const gui::Response r = ui.allocate_exact_size({width, 22.0f}, gui::Sense::hover());
    ui.ctx().accessibility().add(r.id, gui::AccessRole::Label, text).rect = r.rect;
    const Color32 c = tone_colour(t, tone);
    gui::Painter& p = ui.painter();
    p.rect(r.rect, gui::CornerRadii::same(5), th::mix(t.panel_surface, c, t.dark ? 0.15f : 0.09f),
           {1.0f, th::with_alpha(c, t.dark ? 62 : 46)});
    float x = r.rect.min.x + 8.0f;
    const float y = r.rect.center().y;
    if (pulse) {
        // Rises from 0 at phase 0 to 1 at phase 0.5 and returns to 0 at phase 1, so the wrap shows
        // no jump. The halo's radius goes from 3 to 4.4 and its alpha from 38 to 84.
        const float e = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * phase);
        p.circle_filled({x + 3.5f, y}, 3.0f + 1.4f * e, th::with_alpha(c, alpha_byte((0.55f * e + 0.45f) * 84.0f)));
        p.circle_filled({x + 3.5f, y}, 2.3f, c);
        x += 13.0f;
    }
    if (has_icon) {
        vantle::icons::paint(icon, p, Rect::from_min_size({x, y - 6.0f}, {12.0f, 12.0f}), c);
        x += 16.0f;
    }
    if (!text.empty()) {
        vantle::text::paint_fitted(p, {x, y - galley->size().y * 0.5f}, *galley, t.text);
        // Read out like any label (the about dialog's version chip, for one).
        gui::AccessNode& n = ui.ctx().accessibility().add(r.id, gui::AccessRole::Label, text);
        n.rect = r.rect;
    }
    return r;
}

}  // namespace velmora::kit::dialogs
