/*
 * Draws two kinds of status display: a progress bar with an optional caption row, and a callout
 * with icon, texts, action and close button. ProgressBar::show animates the fill towards the set
 * fraction and passes it to body, which lays out the row, fills the accessibility node and paints.
 * Callout::show measures the action label, lets metrics choose the arrangement from the inner
 * width, and builds the content in a frame. Clicks come back as flags in the response; the callout
 * itself neither hides nor runs anything.
 */
#include "velmora/kit/components/status.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

gui::FontId font(float size, std::string_view family = gui::kProportional) { return {size, std::string(family)}; }

Rect span_rect(Rect bar, float from, float to) { return {{from, bar.min.y}, {to, bar.max.y}}; }

// Paints a light band that crosses the filled part once per phase from 0 to 1. For a span of 200
// the band is 68 wide: phase 0 puts it wholly left of the span, 0.5 puts it at 66 to 134, and 1
// puts it just past the right end. The last 4 points also get a steady highlight.
void paint_sheen(gui::Painter& painter, Rect span, std::uint8_t radius, bool dark, float phase) {
    const float len = span.width();
    const float band = ProgressBar::sheen_width(len);
    const float left = span.min.x + (len + band) * phase - band;
    gui::Painter clipped = painter.with_clip(span.intersect(painter.clip()));
    // The band is cut to the span by hand, so its rounded corners sit at the visible edges. At
    // either end of the cycle nothing is left of it, hence the width test.
    const Rect sheen = span_rect(span, std::max(left, span.min.x), std::min(left + band, span.max.x));
    if (sheen.width() > 0.0f) clipped.rect_filled(sheen, gui::CornerRadii::same(radius), Color32::from_white_alpha(dark ? 64 : 96));
    const Rect tip = span_rect(span, std::max(span.max.x - 4.0f, span.min.x), span.max.x);
    clipped.rect_filled(tip, gui::CornerRadii::same(radius), Color32::from_white_alpha(90));
}

}  // namespace

// Sets up a bar with a fraction from 0 to 1, where a non-finite value counts as 0. The starting
// tone is the accent colour and the thickness 6 points.
ProgressBar ProgressBar::create(std::string_view id_text, float value) {
    ProgressBar b;
    b.id_salt = id_text;
    b.fraction = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    b.tone = 1;
    b.thickness_points = 6.0f;
    return b;
}

ProgressBar& ProgressBar::thickness(float value) {
    // A non-finite thickness leaves the earlier one in place.
    if (std::isfinite(value)) thickness_points = std::clamp(value, kMinThickness, kMaxThickness);
    return *this;
}

std::uint32_t ProgressBar::percent(float fraction) {
    // An unclamped fraction would read 150 % for 1.5, and NaN has no whole number at all.
    const float f = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
    return static_cast<std::uint32_t>(std::lround(f * 100.0f));
}

// A text set by the caller wins, even on a busy bar or with the percentage turned off. The
// percentage comes from the set fraction and not from the animated fill, so it does not count up
// with the bar.
std::optional<std::string> ProgressBar::value_label(i18n::Language language) const {
    if (value_text) return std::string(*value_text);
    if (!show_percent || indeterminate) return std::nullopt;
    return i18n::format_percent(language, percent(fraction));
}

// Gives the left end of the busy segment as a fraction of the bar. The segment is 0.3 long, so it
// runs from -0.3, just outside on the left, to 1.0, just outside on the right. A still bar uses
// 0.35, which centres the segment at 0.35 to 0.65.
float ProgressBar::busy_start(float phase, bool still) { return still ? 0.35f : phase * 1.3f - 0.3f; }

// The band takes 34 % of the span within 16 to 72 points, so short bars keep a visible band and
// long ones do not get a broad one.
float ProgressBar::sheen_width(float span) { return std::clamp(0.34f * span, 16.0f, 72.0f); }

gui::Color32 ProgressBar::tone_colour(const vantle::Theme& t, vantle::Tone tone) {
    switch (tone) {
        case 1: return t.accent;
        case 2: return t.success;
        case 3: return t.warning;
        case 4: return t.danger;
        default: return t.muted_text;
    }
}

gui::Response ProgressBar::show(gui::Ui& ui) const {
    const vantle::Theme t = th::current(ui);
    const gui::WidgetId id = ui.make_id(id_salt);
    float fill = 0.0f;
    // A busy bar has no target to move to, so its fill stays 0 and body does not use it.
    if (!indeterminate) {
        fill = vantle::animation::transition(ui.ctx(), id.with("fill"), fraction, 0.14f, vantle::animation::kLinear,
                                             t.reduce_motion, false)
                   .value;
    }
    gui::Ui child = ui.child_at_cursor("progress", gui::Layout::top_down());
    // The caption row belongs to its bar, whatever spacing the caller's column uses.
    child.set_item_spacing({child.item_spacing().x, 4.0f});
    const gui::Response r = body(child, *this, fill, tone_colour(t, tone), t, id);
    ui.commit_child(child);
    return r;
}

gui::Response ProgressBar::body(gui::Ui& ui, const ProgressBar& bar, float fill, Color32 tone_colour,
                                const vantle::Theme& t, gui::WidgetId id) {
    gui::Context& ctx = ui.ctx();
    const float width = std::max(ui.available_size().x, 32.0f);
    const std::optional<std::string> value = bar.value_label(i18n::active_language(ctx));
    if (bar.caption || value) {
        const Rect row = ui.allocate_exact_space({width, kHeaderHeight});
        gui::Fonts& fonts = gui::fonts(ctx);
        float value_w = 0.0f;
        // The value is measured and painted first because the caption is fitted into the rest.
        // With a width of 200 and a value of 30, the caption gets 162 points and ends in an
        // ellipsis if it is longer.
        if (value && !value->empty()) {
            const auto galley = fonts.layout_no_wrap(*value, font(11.5f, gui::kMonospace));
            value_w = galley->size().x;
            vantle::text::paint_fitted(ui.painter(), {row.max.x - value_w, row.center().y - galley->size().y * 0.5f},
                                       *galley, t.muted_text);
        }
        if (bar.caption && !bar.caption->empty()) {
            const vantle::text::FittedText fitted = vantle::text::fit_with_ellipsis(
                fonts, *bar.caption, font(12.0f), std::max(width - value_w - 8.0f, 16.0f));
            vantle::text::paint_fitted(ui.painter(), {row.min.x, row.center().y - fitted.galley->size().y * 0.5f},
                                       *fitted.galley, t.text);
        }
    }

    const float thick = bar.thickness_points;
    const gui::Response r = ui.allocate_exact_size({width, thick}, gui::Sense::hover(), id);
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::ProgressBar, bar.caption.value_or(""));
    node.rect = r.rect;
    // Reports the set fraction, not the moving fill, and formats it in English whatever language
    // the visible label uses. A busy bar has no number to report, so its value is empty.
    node.value = bar.indeterminate ? std::string() : i18n::format_percent(i18n::Language::English, percent(bar.fraction));
    // The space is allocated and the node filled by now, so an invisible bar still keeps its place
    // in the layout.
    if (!ui.painter().is_visible()) return r;

    const Rect b = r.rect;
    const auto radius = static_cast<std::uint8_t>(std::lround(thick * 0.5f));
    gui::Painter& p = ui.painter();
    p.rect_filled(b, gui::CornerRadii::same(radius), th::mix(t.panel_surface, t.border, t.dark ? 0.42f : 0.48f));

    Rect span;
    if (bar.indeterminate) {
        const bool still = !ui.enabled() || t.reduce_motion;
        const float phase = vantle::animation::cycle(ctx, id.with("busy"), 1.2f, t.reduce_motion, ui.enabled());
        const float h = busy_start(phase, still);
        // Both ends are cut to the bar. At a start of -0.15 the segment covers 0 to 0.15, and at
        // -0.3 or 1.0 it has no width, which the test below catches.
        span = span_rect(b, b.min.x + std::max(h, 0.0f) * b.width(), b.min.x + std::min(h + 0.3f, 1.0f) * b.width());
    } else {
        const float f = std::isfinite(fill) ? std::clamp(fill, 0.0f, 1.0f) : 0.0f;
        float len = f * b.width();
        // Any progress above zero is drawn at least as long as the bar is thick, so that the
        // rounded ends have room. On a 200-point bar of thickness 6, 1 % would be 2 points and
        // becomes 6.
        if (len > 0.0f) len = std::min(std::max(len, thick), b.width());
        span = span_rect(b, b.min.x, b.min.x + len);
    }
    if (span.width() <= 0.5f) return r;
    // A faint halo goes under the fill, 1.5 points larger on each side; bars thinner than 5 points
    // have none. Its radius grows along: 3 gives 4.5, rounded to 5.
    if (thick >= 5.0f) {
        p.rect_filled(span.expand(1.5f), gui::CornerRadii::same(static_cast<std::uint8_t>(std::lround(radius + 1.5f))),
                      tone_colour.scaled(0.18f));
    }
    p.rect_filled(span, gui::CornerRadii::same(radius), tone_colour);

    const float frac = std::isfinite(bar.fraction) ? bar.fraction : 0.0f;
    // The sheen stands for work in progress, so it rests at nearly 0 and nearly 100 %. It also
    // stops for disabled bars and reduced motion, and on fills too short to hold a band.
    if (!bar.indeterminate && ui.enabled() && !t.reduce_motion && frac >= 0.01f && frac < 0.995f &&
        span.width() > 14.0f) {
        const float phase = vantle::animation::cycle(ctx, id.with("sheen"), 1.35f, false, true);
        paint_sheen(p, span, radius, t.dark, phase);
    }
    return r;
}

Callout Callout::create(std::string_view id_text, std::string_view title) {
    Callout c;
    c.id_salt = id_text;
    c.title = title;
    c.close_tooltip = "Dismiss";
    return c;
}

vantle::Icon Callout::default_icon(vantle::Tone tone) {
    switch (tone) {
        case 2: return vantle::icons::kCheck;
        case 3: return vantle::icons::kWarning;
        case 4: return vantle::icons::kAlert;
        default: return vantle::icons::kInformation;
    }
}

gui::Color32 Callout::tone_colour(const vantle::Theme& t, vantle::Tone tone) {
    return vantle::widgets::tone_colour(t, tone);
}

// Chooses the arrangement from widths alone. With an inner width of 400, a 60-point label and a
// close button, the action takes 82, the text room is 340 and 248 remain beside the action, so it
// stays inline. At 280 only 128 remain, below the limit of 170, and the action moves under the
// text.
CalloutMetrics Callout::metrics(float inner_width, bool has_action, float label_width, bool dismissible) {
    CalloutMetrics m;
    const float w = std::max(inner_width, 1.0f);
    m.action_width = has_action ? std::max(label_width + 22.0f, 76.0f) : 0.0f;
    m.close_space = dismissible ? 30.0f : 0.0f;
    m.text_room = w - 20.0f - 10.0f - m.close_space;
    // Without an action this is true as well, so callers test for an action separately.
    m.inline_action = m.action_width == 0.0f || m.text_room - (10.0f + m.action_width) >= 170.0f;
    // Text room below 88 also fails the inline test, so in the narrow arrangement an action always
    // gets its own row.
    m.wide = m.text_room >= 88.0f;
    return m;
}

CalloutResponse Callout::show(gui::Ui& ui) const {
    const vantle::Theme t = th::current(ui);
    const Color32 tone_c = tone_colour(t, tone);
    const vantle::Icon glyph = icon == vantle::icons::kNone ? default_icon(tone) : icon;
    Color32 fill = t.panel_surface;
    Color32 border = th::mix(t.panel_surface, t.border, 0.35f);
    // Tone 0 is neutral and keeps the plain panel colours; other tones tint the fill and border
    // slightly.
    if (tone != 0) {
        fill = th::mix(t.raised_surface, tone_c, t.dark ? 0.09f : 0.055f);
        border = th::mix(fill, tone_c, t.dark ? 0.18f : 0.14f);
    }
    const Color32 secondary = th::mix(t.text, t.muted_text, 0.62f);
    const bool has_action = action_label.has_value();
    CalloutResponse out;

    const auto texts = [&](gui::Ui& col) {
        col.set_item_spacing({col.item_spacing().x, 2.0f});
        label(col, title, font(13.0f), t.text, gui::LabelFit::wrap);
        if (message && !message->empty()) label(col, *message, font(12.0f), secondary, gui::LabelFit::wrap);
    };
    // Shared by both arrangements. It writes to the response through a reference, which is valid
    // because the frame runs its content before show returns.
    const auto close = [&](gui::Ui& row) {
        if (IconButton::close(row, dismissible, close_tooltip)) out.dismissed = true;
    };

    gui::Frame frame;
    frame.inner_margin = {13.0f, 13.0f, 10.0f, 10.0f};
    frame.fill = fill;
    frame.stroke = {1.0f, border};
    frame.corner_radius = gui::CornerRadii::same(8);
    gui::Ui scope = ui.child_at_cursor(id_salt, ui.layout());
    out.response = frame.show(scope, [&](gui::Ui& inner) {
        const float w = std::max(inner.available_size().x, 1.0f);
        const float label_w = has_action ? vantle::text::measure_width(gui::fonts(inner.ctx()), *action_label,
                                                                       font(12.0f, fonts::kButtonFamily))
                                         : 0.0f;
        const CalloutMetrics m = metrics(w, has_action, label_w, dismissible);
        // Makes the frame take the full width offered, even when the texts are short.
        inner.set_min_width(w);
        if (m.wide) {
            inner.horizontal([&](gui::Ui& row) {
                row.set_item_spacing({10.0f, row.item_spacing().y});
                const gui::Response slot = row.allocate_exact_size({24.0f, 22.0f}, gui::Sense::hover());
                if (tone != 0) row.painter().circle_filled(slot.rect.center(), 11.0f, th::with_alpha(tone_c, t.dark ? 28 : 22));
                vantle::icons::paint(glyph, row.painter(), Rect::from_center_size(slot.rect.center(), {15.5f, 15.5f}), tone_c);
                // The text column is laid out before the buttons, so their space has to be held
                // back here. A close button and an 82-point action need 28 + 88 = 116; with 360
                // points left in the row, the column gets 360 - 116 - 10 = 234.
                const float right = (dismissible ? 28.0f : 0.0f) + (m.inline_action && has_action ? m.action_width + 6.0f : 0.0f);
                const float col_w = std::max(row.available_size().x - right - 10.0f, 1.0f);
                gui::Ui col = row.child_at_cursor("texts", gui::Layout::top_down());
                col.set_fixed_width(col_w);
                texts(col);
                row.commit_child(col);
                row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& end) {
                    end.set_item_spacing({6.0f, end.item_spacing().y});
                    // The layout runs right to left, so the button added first ends up at the
                    // outer edge and the action sits to its left.
                    close(end);
                    if (m.inline_action && has_action &&
                        Button::dialog_action(end, *action_label, tone, m.action_width).clicked) {
                        out.action = true;
                    }
                });
            });
        } else {
            // The narrow arrangement puts only the icon and the close button on the first line,
            // which leaves the full width below for the texts.
            inner.horizontal([&](gui::Ui& row) {
                const gui::Response slot = row.allocate_exact_size({18.0f, 18.0f}, gui::Sense::hover());
                vantle::icons::paint(glyph, row.painter(), slot.rect, tone_c);
                if (dismissible) row.with_layout(gui::Layout::right_to_left(), close);
            });
            inner.add_space(4.0f);
            texts(inner);
        }
        if (!m.inline_action && has_action) {
            inner.add_space(8.0f);
            inner.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& row) {
                // The button's minimum width is capped at the row's width, so a callout narrower
                // than the action does not force the button past the edge.
                const float min_w = std::min(m.action_width, std::max(row.available_size().x, 1.0f));
                if (Button::dialog_action(row, *action_label, tone, min_w).clicked) out.action = true;
            });
        }
    });
    ui.commit_child(scope);
    // Comes after the frame because the frame's final rectangle is known only then; the highlight
    // therefore lies on top of the fill.
    vantle::theme::paint_top_highlight(ui.painter(), out.response.rect, gui::CornerRadii::same(8),
                                       Color32::from_white_alpha(t.dark ? 12 : 95));
    if (tooltip && !tooltip->empty()) gui::hover_tooltip(out.response, *tooltip);
    return out;
}

}  // namespace velmora::kit
