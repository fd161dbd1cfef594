/*
 * Draws the kit's surfaces, from gradients, shadows and focus rings up to badges, a backdrop, a
 * small tile and framed sections. For a gradient, gradient_rows picks the heights to sample,
 * gradient_mesh turns them into a strip of coloured bands, and paint_gradient_rect paints that
 * strip or falls back to a plain fill. No state is kept between calls: colours come from the
 * arguments or the current theme, and shapes go straight to the painter. Shapes are issued back to
 * front, so reordering painter calls changes what covers what. Many size tests are written as !(x
 * > limit) so that NaN is rejected along with small values.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <numbers>
#include <string>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/rounded_rect.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"

namespace velmora::vantle {

namespace {

using gui::Rect;
using gui::Vec2;

// Takes a 24-bit 0xRRGGBB value. The shift makes room for an opaque alpha byte, because from_hex
// reads 0xRRGGBBAA, and the requested alpha is then applied to that opaque colour.
Color32 rgb_alpha(std::uint32_t rgb, std::uint8_t a) {
    return theme::with_alpha(Color32::from_hex((rgb << 8) | 0xFFu), a);
}

// The range is checked before the cast because converting an out-of-range float to a byte is
// undefined. The negated test also sends NaN to 0.
std::uint8_t round_byte(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// The sum is formed as unsigned and capped before it is narrowed, so a radius of 254 grown by 2
// becomes 255 instead of wrapping to 0.
gui::CornerRadii grown(gui::CornerRadii r, unsigned by) {
    const auto g = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255u, v + by)); };
    return {g(r.top_left), g(r.top_right), g(r.bottom_left), g(r.bottom_right)};
}

Rect expand(Rect r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }

// How far a corner of radius r pulls the edge in at distance d from its edge.
float corner_inset(float r, float d) {
    // Circle geometry: with r = 10 and d = 2 the inset is 10 - sqrt(100 - 64) = 4. It falls from r
    // at the edge itself to 0 once d reaches r. The inner max keeps a slightly negative d from
    // reaching sqrt.
    if (!(r > 0.2f) || !(d < r)) return 0.0f;
    return std::max(0.0f, r - std::sqrt(std::max(0.0f, r * r - (r - d) * (r - d))));
}

// Only the first count entries of y are meaningful. The four radii are the clamped ones, and
// gradient_mesh must use these rather than the caller's so that its insets match the rows.
struct GradientRows {
    std::array<float, theme::kMaxGradientRows> y{};
    std::size_t count = 0;
    float tl = 0, tr = 0, bl = 0, br = 0;
};

// Emits at most 9 + 31 + 9 = 49 rows, without a bounds check, so kMaxGradientRows must be at least
// that. Raising any loop count here means raising that constant too.
GradientRows gradient_rows(Rect rect, gui::CornerRadii radii) {
    GradientRows g;
    const float top = rect.min.y;
    const float bottom = rect.max.y;
    // Radii are limited to half the shorter side, so a top and a bottom corner on the same side
    // cannot overlap.
    const float half = std::max(std::min(rect.width(), rect.height()) / 2.0f, 0.0f);
    const auto clamp_r = [&](std::uint8_t r) { return std::min(static_cast<float>(r), half); };
    g.tl = clamp_r(radii.top_left);
    g.tr = clamp_r(radii.top_right);
    g.bl = clamp_r(radii.bottom_left);
    g.br = clamp_r(radii.bottom_right);
    const float rt = std::max(g.tl, g.tr);
    const float rb = std::max(g.bl, g.br);
    constexpr float quarter = std::numbers::pi_v<float> / 2.0f;
    if (rt > 0.5f) {
        // Equal steps of angle, not of height, put rows closest together near the edge, where the
        // arc turns in fastest. Step 0 lands on the top edge and step 8 on the end of the arc.
        for (int j = 0; j <= 8; ++j)
            g.y[g.count++] = top + (1.0f - std::cos(static_cast<float>(j) / 8.0f * quarter)) * rt;
    } else {
        g.y[g.count++] = top;
    }
    // The straight part between the corner arcs. When the corners use up the whole height, y1
    // collapses onto y0 and the loop below adds nothing.
    const float y0 = std::min(top + rt, (top + bottom) / 2.0f);
    const float y1 = std::max(y0, bottom - rb);
    if (y1 - y0 > 1.0f) {
        // Colours blend linearly between rows, so the eased ramp needs many of them. With y0 = 10
        // and y1 = 90 the rows are 2.5 apart. Both ends are skipped because the corner rows
        // already cover them.
        for (int j = 1; j <= 31; ++j) g.y[g.count++] = y0 + (y1 - y0) * static_cast<float>(j) / 32.0f;
    }
    if (rb > 0.5f) {
        for (int j = 0; j <= 8; ++j)
            g.y[g.count++] = bottom - (1.0f - std::sin(static_cast<float>(j) / 8.0f * quarter)) * rb;
    } else {
        g.y[g.count++] = bottom;
    }
    const auto first = g.y.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(g.count);
    // dedup_rows compares each row only with the last one kept, so close rows must be neighbours
    // first. strong_order gives a total order even with NaN, which a plain less-than would not,
    // and sorting requires one.
    std::stable_sort(first, last, [](float a, float b) { return std::strong_order(a, b) < 0; });
    g.count = kit::rounded_rect::dedup_rows(std::span<float>(g.y.data(), g.count));
    return g;
}

std::shared_ptr<const gui::Galley> lay_out(gui::Context& ctx, std::string_view text, float size) {
    return gui::fonts(ctx).layout_no_wrap(text, gui::FontId::proportional(size));
}

}  // namespace

namespace theme {

VerticalGradient solid_gradient(Color32 colour) { return {colour, colour}; }

// Levels from 2 upwards share the last row, so level 7 looks like level 2. In the dark theme,
// level 1 gives black at alpha 72, moved down by 4 with a blur of 14.
ShadowSpec elevation_shadow(bool dark, std::uint8_t level) {
    struct Row {
        std::uint8_t alpha;
        std::int8_t y;
        std::uint8_t blur;
    };
    static constexpr Row light[3] = {{13, 1, 3}, {12, 2, 10}, {36, 14, 36}};
    static constexpr Row dark_rows[3] = {{64, 1, 4}, {72, 4, 14}, {168, 18, 44}};
    const std::size_t index = level < 2 ? level : 2;
    const Row r = dark ? dark_rows[index] : light[index];
    return {Color32::from_black_alpha(r.alpha), 0, r.y, r.blur, 0};
}

// Returns an empty mesh for tiny or NaN sizes and also when both colours are equal. Callers must
// handle the flat case themselves, as paint_gradient_rect does.
gui::MeshShape gradient_mesh(Rect rect, gui::CornerRadii radii, const VerticalGradient& gradient) {
    gui::MeshShape mesh;
    if (!(rect.width() > 0.5f) || !(rect.height() > 0.5f) || gradient.top == gradient.bottom) return mesh;
    const GradientRows rows = gradient_rows(rect, radii);
    if (rows.count < 2) return mesh;
    const float top = rect.min.y;
    const float bottom = rect.max.y;
    const float centre_x = (rect.min.x + rect.max.x) / 2.0f;
    const Color32 a = gradient.top;
    const Color32 b = gradient.bottom;
    mesh.vertices.reserve(rows.count * 2);
    mesh.indices.reserve((rows.count - 1) * 6);
    for (std::size_t k = 0; k < rows.count; ++k) {
        const float y = rows.y[k];
        // Above and below the straight part only one of the two corners on a side gives a non-zero
        // inset, and max picks it.
        const float li = std::max(corner_inset(rows.tl, y - top), corner_inset(rows.bl, bottom - y));
        const float ri = std::max(corner_inset(rows.tr, y - top), corner_inset(rows.br, bottom - y));
        // Keeps the left edge from passing the centre and the right edge from passing the left, so
        // rounding on a fully round shape cannot turn a band inside out.
        const float lx = std::min(centre_x, rect.min.x + li);
        const float rx = std::max(lx, rect.max.x - ri);
        const float p = std::clamp((y - top) / std::max(rect.height(), 1.0f), 0.0f, 1.0f);
        // Smoothstep easing, flat at both ends: p = 0.25 gives s = 2.5 * 0.0625 = 0.156, so a
        // channel going from 0 to 200 is 31 there.
        const float s = (3.0f - 2.0f * p) * p * p;
        const auto channel = [&](std::uint8_t from, std::uint8_t to) {
            return round_byte(static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * s);
        };
        const Color32 c{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a)};
        mesh.vertices.push_back({{lx, y}, {0.0f, 0.0f}, c});
        mesh.vertices.push_back({{rx, y}, {0.0f, 0.0f}, c});
    }
    for (std::uint32_t k = 0; k + 1 < rows.count; ++k) {
        // Each row added its left vertex and then its right, so row k owns 2k and 2k + 1. Band 1
        // yields the triangles 2, 3, 5 and 2, 5, 4.
        const std::uint32_t v = 2 * k;
        mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 3, v, v + 3, v + 2});
    }
    return mesh;
}

void paint_gradient_rect(gui::Painter& painter, Rect rect, gui::CornerRadii radii, const VerticalGradient& gradient) {
    if (!(rect.width() > 0.5f) || !(rect.height() > 0.5f)) return;
    if (gradient.top == gradient.bottom) {
        painter.rect_filled(rect, radii, gradient.top);
        return;
    }
    gui::MeshShape mesh = gradient_mesh(rect, radii, gradient);
    // Fewer than four vertices means there is not even one band between two rows, so the shape is
    // filled with the top colour instead.
    if (mesh.vertices.size() < 4) {
        painter.rect_filled(rect, radii, gradient.top);
        return;
    }
    painter.mesh(std::move(mesh));
}

void paint_top_highlight(gui::Painter& painter, Rect rect, gui::CornerRadii radii, Color32 colour) {
    if (colour.a == 0 || !(rect.width() > 4.0f) || !(rect.height() > 3.0f)) return;
    const float x0 = rect.min.x + std::max(static_cast<float>(radii.top_left), 2.0f);
    const float x1 = rect.max.x - std::max(static_cast<float>(radii.top_right), 2.0f);
    if (!(x1 - x0 > 2.0f)) return;
    std::uint8_t alpha = round_byte(static_cast<float>(colour.a) * 0.55f);
    if (alpha == 0) alpha = 1;
    painter.line({x0, rect.min.y + 1.0f}, {x1, rect.min.y + 1.0f}, {1.0f, with_alpha(colour, alpha)});
}

// Call this before filling the surface itself, as paint_backdrop does, so that the fill covers the
// part of the shadow beneath it.
void paint_shadow(gui::Painter& painter, Rect rect, gui::CornerRadii radii, const ShadowSpec& shadow) {
    if (!(rect.width() > 1.0f) || !(rect.height() > 1.0f) || shadow.colour.a == 0) return;
    // The GUI's shadow grows the rectangle and its radii by the spread itself.
    painter.shadow(rect, radii, {static_cast<float>(shadow.offset_x), static_cast<float>(shadow.offset_y)},
                   static_cast<float>(shadow.blur), static_cast<float>(shadow.spread), shadow.colour);
}

void paint_scrim(gui::Painter& painter, Rect rect, std::uint8_t radius, bool dark, float amount) {
    // NaN is tested first because clamp would pass it through; it then counts as 0 and paints
    // nothing. At 0.5 the alpha is 64 in the dark theme and 26 in the light one.
    amount = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
    if (!(amount > 0.002f) || !(rect.width() > 2.0f) || !(rect.height() > 2.0f)) return;
    const std::uint8_t alpha = round_byte(amount * (dark ? 128.0f : 52.0f));
    painter.with_clip(rect).rect_filled(rect, gui::CornerRadii::same(radius),
                                        rgb_alpha(dark ? 0x080A0E : 0x0F141E, alpha));
}

void paint_focus_ring(gui::Painter& painter, Rect rect, gui::CornerRadii radii, Color32 colour) {
    // The faint halo starts 1.5 units out and is 3 wide, so it reaches 4.5 units beyond rect and
    // needs that much room inside the clip area. Its radii grow too, so the curves stay roughly
    // parallel.
    painter.rect(expand(rect, 1.5f), grown(radii, 2), Color32::transparent(), {3.0f, with_alpha(colour, 44)},
                 gui::StrokeKind::outside);
    painter.rect(rect, radii, Color32::transparent(), {1.5f, colour}, gui::StrokeKind::inside);
}

}  // namespace theme

namespace widgets {

Color32 tone_colour(const Theme& t, Tone tone) {
    switch (tone) {
        case 1: return t.accent_strong;
        case 2: return t.success;
        case 3: return t.warning;
        case 4: return t.danger;
        // Tone 0 and any unlisted value end up here, so an unknown tone still gets a readable
        // neutral colour.
        default: return t.muted_text;
    }
}

// Space is reserved and the accessibility node is added even when painting is skipped, so layout
// and the accessibility tree do not depend on visibility. Text of 30 by 13 gives a badge of 44 by
// 19.
gui::Response badge(gui::Ui& ui, std::string_view text, Tone tone) {
    const Color32 colour = tone_colour(theme::current(ui), tone);
    const auto galley = lay_out(ui.ctx(), text, 11.0f);
    const Vec2 size = galley->size();
    const gui::Response r = ui.allocate_exact_size({size.x + 14.0f, size.y + 6.0f}, gui::Sense::hover());
    if (ui.painter().is_visible()) {
        ui.painter().rect_filled(r.rect, gui::CornerRadii::same(6), theme::with_alpha(colour, 20));
        const Vec2 c = r.rect.center();
        gui::paint_galley_in(ui.painter(), {c.x - size.x / 2.0f, c.y - size.y / 2.0f}, *galley, colour);
    }
    gui::AccessNode& n = ui.ctx().accessibility().add(r.id, gui::AccessRole::Label, text);
    n.rect = r.rect;
    return r;
}

gui::Response vertical_divider(gui::Ui& ui) {
    const Theme t = theme::current(ui);
    const gui::Response r = ui.allocate_exact_size({13.0f, 18.0f}, gui::Sense::hover());
    // The space is already taken at this point, so skipping the line does not shift neighbouring
    // widgets.
    if (ui.painter().is_visible() && r.rect.intersects(ui.clip_rect())) {
        const float x = (r.rect.min.x + r.rect.max.x) / 2.0f;
        ui.painter().line({x, r.rect.min.y + 1.0f}, {x, r.rect.max.y - 1.0f}, {1.0f, t.border});
    }
    return r;
}

// Paints a translucent base, a tint gradient, an outline and a highlight, in that order. With a
// non-empty label, a shadowed pill follows on top; ctx is used only to lay out that label.
void paint_backdrop(gui::Painter& painter, Rect rect, gui::CornerRadii radii, bool dark, Color32 tint,
                    std::optional<std::string_view> label, gui::Context& ctx) {
    painter.rect_filled(rect, radii, dark ? rgb_alpha(0x0B0D12, 172) : rgb_alpha(0xF2F5FA, 188));
    theme::paint_gradient_rect(painter, rect, radii,
                               {theme::with_alpha(tint, dark ? 28 : 20), theme::with_alpha(tint, dark ? 8 : 6)});
    painter.rect_stroke(rect, radii, {1.0f, theme::with_alpha(tint, dark ? 110 : 130)});
    theme::paint_top_highlight(painter, rect, radii, Color32::from_white_alpha(dark ? 26 : 120));
    if (!label || label->empty()) return;
    const auto galley = lay_out(ctx, *label, 15.0f);
    const Vec2 text = galley->size();
    const Vec2 c = rect.center();
    // Leaves 20 units on either side of the text and 11 above and below: text of 100 by 18 gets a
    // pill of 140 by 40.
    const Vec2 pill_size{text.x + 40.0f, text.y + 22.0f};
    const Rect pill = Rect::from_min_size({c.x - pill_size.x / 2.0f, c.y - pill_size.y / 2.0f}, pill_size);
    const auto round12 = gui::CornerRadii::same(12);
    theme::paint_shadow(painter, pill, round12, theme::elevation_shadow(dark, 2));
    painter.rect_filled(pill, round12, dark ? rgb_alpha(0x1C202A, 242) : rgb_alpha(0xFFFFFF, 248));
    painter.rect_stroke(pill, round12, {1.0f, theme::with_alpha(tint, dark ? 125 : 145)});
    theme::paint_top_highlight(painter, pill, {12, 12, 0, 0}, Color32::from_white_alpha(dark ? 24 : 150));
    gui::paint_galley_in(painter, {c.x - text.x / 2.0f, c.y - text.y / 2.0f}, *galley,
                         dark ? Color32::from_hex(0xECF0F8FFu) : Color32::from_hex(0x181C24FFu));
}

void paint_tile(gui::Painter& painter, Rect rect, const Theme& t) {
    // All measurements below are in twentieths of the shorter side. At 40 by 40, s is 2, the
    // corner radius is 10 and the border is capped at 1.8.
    const float s = std::max(std::min(rect.width(), rect.height()) / 20.0f, 0.5f);
    const auto radius = static_cast<std::uint8_t>(std::clamp(std::round(5.0f * s), 3.0f, 12.0f));
    painter.rect(rect, gui::CornerRadii::same(radius), t.dark ? Color32::from_hex(0x181410FFu) : t.raised_surface,
                 {std::min(std::max(s, 1.0f), 1.8f), t.accent.faded(0.8f)});
    const float l = rect.min.x;
    const float r = rect.max.x;
    const float top = rect.min.y;
    const gui::Stroke header{std::max(0.9f * s, 0.8f), t.accent.faded(0.75f)};
    painter.line({l + 3.2f * s, top + 4.4f * s}, {r - 3.2f * s, top + 4.4f * s}, header);
    painter.line({l + 3.2f * s, top + 6.6f * s}, {r - 3.2f * s, top + 6.6f * s}, header);
    painter.circle_filled({r - 5.2f * s, top + 4.4f * s}, 1.45f * s, t.accent);

    const float e = 0.8f * s;
    // Three keys share what is left after 3.2 s of margin on each side and two gaps of e. At 40 by
    // 40 that is (40 - 12.8 - 3.2) / 3 = 8.
    const float w = (rect.width() - 6.4f * s - 2.0f * e) / 3.0f;
    const float key_top = top + 9.2f * s;
    const float key_bottom = rect.max.y - 2.6f * s;
    // s never drops below 0.5, so on a very small tile the fixed margins can exceed the width. At
    // 3 by 3, w is negative and only the body and header are drawn.
    if (!(w > 0.0f) || !(key_bottom > key_top)) return;
    const auto key_radius = static_cast<std::uint8_t>(std::clamp(std::round(1.2f * s), 1.0f, 3.0f));
    const Color32 white_key = t.dark ? Color32::from_hex(0xEEE8E0FFu) : Color32::white();
    for (int i = 0; i < 3; ++i) {
        const float x = l + 3.2f * s + static_cast<float>(i) * (w + e);
        painter.rect({{x, key_top}, {x + w, key_bottom}}, gui::CornerRadii::same(key_radius), white_key,
                     {std::max(0.6f * s, 0.5f), t.border});
    }
    const float black_w = 0.62f * w;
    const float black_bottom = key_top + 0.58f * (key_bottom - key_top);
    const Color32 fills[2] = {t.accent, Color32::from_hex(0x1C1815FFu)};
    for (int gap = 0; gap < 2; ++gap) {
        // Centres each black key on a gap between white keys. At 40 by 40 the first gap runs from
        // 14.4 to 16, so the centre is 15.2.
        const float centre = l + 3.2f * s + static_cast<float>(gap + 1) * w + (static_cast<float>(gap) + 0.5f) * e;
        painter.rect_filled({{centre - black_w / 2.0f, key_top}, {centre + black_w / 2.0f, black_bottom}},
                            gui::CornerRadii::same(1), fills[gap]);
    }
}

}  // namespace widgets

namespace dialogs {

void sheet_divider(gui::Ui& ui, const Theme& t) {
    const Rect r = ui.allocate_exact_space({std::max(ui.available_size().x, 1.0f), 1.0f});
    const float y = (r.min.y + r.max.y) / 2.0f;
    const float x0 = r.min.x + 12.0f;
    // The max keeps the right end from falling left of the start: in a width of 20 both ends sit
    // at 12 and the line has no length.
    ui.painter().line({x0, y}, {std::max(x0, r.max.x - 12.0f), y},
                      {1.0f, theme::mix(t.border, t.panel_surface, t.dark ? 0.42f : 0.35f)});
}

// Returns what body returned, carried out through flag because show itself returns a Response.
// Without content, body is not called and no space is used. The outline is stroked after show
// because the final rectangle is known only then.
bool framed_section(gui::Ui& ui, const Theme& t, bool has_content, const std::function<bool(gui::Ui&)>& body) {
    if (!has_content) return false;
    gui::Frame frame;
    frame.inner_margin = {0.0f, 0.0f, 4.0f, 4.0f};
    frame.fill = t.dark ? t.panel_surface : t.window_background;
    frame.corner_radius = gui::CornerRadii::same(10);
    bool flag = false;
    const gui::Response r = frame.show(ui, [&](gui::Ui& inner) { flag = body(inner); });
    ui.painter().rect_stroke(r.rect, gui::CornerRadii::same(10), {1.0f, t.border});
    return flag;
}

}  // namespace dialogs
}  // namespace velmora::vantle
