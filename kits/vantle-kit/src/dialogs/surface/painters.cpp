/*
 * Paints the parts around a dialog surface: the scrim behind it, its shadow and its edge. Each
 * takes an amount from 0 to 1 that scales its strength, so an entrance can drive them separately.
 * The shadow is returned as a shape and not painted here, because the caller has to place it
 * beneath content that is drawn earlier.
 */
#include <algorithm>
#include <cmath>

#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit::surface {

namespace {

// A NaN or infinite amount becomes 0, which means nothing is painted, so the conversions to bytes
// below get finite values.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Clamps before narrowing; a 256 would otherwise wrap round to 0.
std::uint8_t alpha_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

gui::Rect viewport_rect(const gui::Context& ctx) {
    // Falls back to 1024 by 768 while the viewport reports no content rectangle.
    return ctx.viewport().content_rect.value_or(gui::Rect::from_min_size({}, {1024.0f, 768.0f}));
}

void paint_scrim(gui::Context& ctx, gui::Ui& ui, bool dark, float amount) {
    vantle::theme::paint_scrim(ui.painter(), viewport_rect(ctx), 0, dark, clamp01(amount));
}

void paint_scrim_themed(gui::Context& ctx, gui::Ui& ui, const vantle::Theme& theme, float amount) {
    paint_scrim(ctx, ui, theme.dark, amount);
}

std::optional<gui::ShadowShape> shadow(std::uint8_t radius, gui::Rect rect, bool dark, float amount) {
    const float k = clamp01(amount);
    // Below one percent there is nothing worth drawing, and callers get an empty optional.
    if (k <= 0.01f) return std::nullopt;
    gui::ShadowShape s;
    s.rect = rect;
    // A corner cannot exceed half the shorter side: a rectangle 16 high turns a radius of 12 into
    // 8. The inner maximum covers rectangles with a negative size.
    const float r = std::min(static_cast<float>(radius), std::max(std::min(rect.width(), rect.height()) * 0.5f, 0.0f));
    s.corners = {r, r, r, r};
    // The drop grows from half to full distance with the amount: in the light theme 0.5 gives 8 ×
    // 0.75, which is 6.
    const long dy = std::clamp(std::lround((dark ? 10.0f : 8.0f) * (0.5f + 0.5f * k)), -128L, 127L);
    s.offset = {0.0f, static_cast<float>(dy)};
    s.colour = gui::Color32::from_black_alpha(alpha_byte((dark ? 96.0f : 24.0f) * k));
    s.blur = dark ? 28.0f : 24.0f;
    s.spread = 0.0f;
    return s;
}

gui::Color32 edge_colour(const vantle::Theme& theme, float amount) {
    const float k = clamp01(amount);
    const gui::Color32 base = theme.dark ? vantle::theme::mix(theme.border, gui::Color32::white(), 0.07f)
                                         : gui::Color32::from_unmultiplied(0x0F, 0x17, 0x2A, 24);
    const auto u = base.to_unmultiplied();
    // Scales the alpha the base colour already has, so the light edge of 24 is at 12 half way in.
    const std::uint8_t a = alpha_byte(static_cast<float>(u[3]) * k);
    return gui::Color32::from_unmultiplied(u[0], u[1], u[2], a);
}

void paint_edge(gui::Painter& painter, gui::Rect rect, std::uint8_t radius, const vantle::Theme& theme, float amount) {
    const float k = clamp01(amount);
    if (k <= 0.01f) return;
    painter.rect_stroke(rect, gui::CornerRadii::same(radius), {1.0f, edge_colour(theme, k)}, gui::StrokeKind::inside);
    if (!theme.dark) return;
    const float m = std::max(static_cast<float>(radius), 10.0f);
    // The dark theme's highlight stops short of both corners and is skipped unless more than 8
    // points remain; with a radius of 12 that takes a width above 32.
    if (rect.width() > 2.0f * m + 8.0f) {
        painter.line({rect.min.x + m, rect.min.y + 1.0f}, {rect.max.x - m, rect.min.y + 1.0f},
                     {1.0f, gui::Color32::from_white_alpha(alpha_byte(16.0f * k))});
    }
}

}  // namespace velmora::kit::surface
