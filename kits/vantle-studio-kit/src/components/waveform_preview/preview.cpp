/*
 * Draws a compact waveform strip and turns pointer gestures on it into seek requests. The chained
 * setters sanitise their input before storing it. show() then reads the finished description,
 * allocates the widget, works out the plot rectangle and any seek, and paints from back to front:
 * background, selection, centre line, waveform, playhead. In kColumns mode the bars come from
 * columns(), which reduces the visible peaks to one level per bar; otherwise paint_envelope draws
 * the waveform. The description is not modified by show(), so a seek reaches the caller through
 * the returned response.
 */
#include "velmora/waveform_preview/preview.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::waveform_preview {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

// With Exclusive, a u equal to the upper end is outside, so a selection from 0.5 to 0.5 holds
// nothing, while Inclusive still holds 0.5 itself.
bool in_selection(const WaveformPreview& w, float u) noexcept {
    switch (w.selection_end) {
        case SelectionEnd::Inclusive: return w.selection_lower <= u && u <= w.selection_upper;
        case SelectionEnd::Exclusive: return w.selection_lower <= u && u < w.selection_upper;
        case SelectionEnd::None: break;
    }
    return false;
}

// Two overlaid strokes make one bar: a dimmed one over the full extent, then a core of 56 percent
// in the given colour. For e = 10 the core reaches 5.6 px either side of mid; for e = 1.2 the
// floor lifts it from 0.67 to 1 px.
void column(gui::Painter& p, float x, float mid, float e, Color32 colour) {
    p.line({x, mid - e}, {x, mid + e}, gui::Stroke{1.4f, th::scale_bytes(colour, 0.77f)});
    const float inner = std::max(0.56f * e, 1.0f);
    p.line({x, mid - inner}, {x, mid + inner}, gui::Stroke{1.4f, colour});
}

}  // namespace

WaveformPreview& WaveformPreview::playhead(float fraction) noexcept {
    // A non-finite fraction leaves the earlier playhead in place; 1.3 is stored as 1.
    if (std::isfinite(fraction)) playhead_fraction = clamp01(fraction);
    return *this;
}

WaveformPreview& WaveformPreview::view_range(double start, double end) noexcept {
    // NaN fails a comparison and infinity the last check, so a bad range changes neither end.
    // Values are fractions of the whole peak array; an end above 1 is accepted here and columns()
    // clamps the resulting index.
    if (start >= 0.0 && start < end && std::isfinite(end)) {
        visible_start = start;
        visible_end = end;
    }
    return *this;
}

WaveformPreview& WaveformPreview::insets(float left, float right) noexcept {
    // NaN fails the comparison and becomes 0, just like a negative inset. There is no upper limit
    // here because show() caps the insets against the width.
    left_inset = left > 0.0f ? left : 0.0f;
    right_inset = right > 0.0f ? right : 0.0f;
    return *this;
}

WaveformPreview& WaveformPreview::selection(float lower, float upper) noexcept {
    // The upper end is settled first because a NaN lower end falls back to it. Reversed ends are
    // swapped, so (0.8, 0.2) is stored as 0.2 to 0.8.
    const float hi = std::isnan(upper) ? 0.0f : clamp01(upper);
    const float lo = std::isnan(lower) ? hi : clamp01(lower);
    selection_lower = std::min(lo, hi);
    selection_upper = std::max(lo, hi);
    // This overwrites an earlier Exclusive, so a caller who wants that must set it after this
    // call.
    selection_end = SelectionEnd::Inclusive;
    return *this;
}

WaveformPreview& WaveformPreview::height(float px) noexcept {
    if (std::isfinite(px)) height_px = std::clamp(px, 28.0f, 220.0f);
    return *this;
}

// Each bar takes the largest magnitude in its bucket, so a short spike still shows when many peaks
// share one bar. The negated width test also returns an empty result for a NaN width.
std::vector<PeakColumn> WaveformPreview::columns(const WaveformPreview& w, Rect plot) {
    std::vector<PeakColumn> out;
    const float width = plot.width();
    if (w.peaks.empty() || !(width > 4.0f)) return out;
    // A width of 101 px gives floor(40.4) = 40 bars with a pitch of 2.525 px, so the bars fill the
    // plot without a remainder.
    const auto c = std::max<std::size_t>(static_cast<std::size_t>(std::floor(width / 2.5f)), 1);
    const float pitch = width / static_cast<float>(c);
    const auto n = static_cast<double>(w.peaks.size());
    const double range = w.visible_end - w.visible_start;
    const auto index = [&](std::size_t k) {
        // Edges come from k directly rather than from a running sum, so rounding does not build
        // up. With 1000 peaks, a view of 0.25 to 0.75 and 40 bars, k = 1 gives floor(262.5) = 262.
        const double at = std::floor((static_cast<double>(k) / static_cast<double>(c) * range + w.visible_start) * n);
        return static_cast<std::size_t>(std::clamp(at, 0.0, n));
    };
    out.reserve(c);
    for (std::size_t k = 0; k < c; ++k) {
        const std::size_t first = index(k);
        // With fewer peaks than bars, neighbours repeat a peak instead of leaving gaps. Where the
        // view runs past the data, first equals size() and the bucket stays empty at level 0.
        const std::size_t end = std::min(std::max(first + 1, index(k + 1)), w.peaks.size());
        float level = 0.0f;
        for (std::size_t i = first; i < end; ++i) {
            const float v = std::fabs(w.peaks[i]);
            if (std::isfinite(v)) level = std::max(level, std::min(v, 1.0f));
        }
        const float u = (static_cast<float>(k) + 0.5f) / static_cast<float>(c);
        // The bar's centre decides, so the playhead lights a bar once it has reached the middle of
        // it.
        const bool lit = (w.playhead_fraction && u <= *w.playhead_fraction) || in_selection(w, u);
        out.push_back({plot.min.x + (static_cast<float>(k) + 0.5f) * pitch, u, level, lit});
    }
    return out;
}

WaveformPreviewResponse WaveformPreview::show(const WaveformPreview& w, gui::Ui& ui) {
    const vantle::Theme t = th::current(ui);
    const gui::Sense sense = w.interactive ? gui::Sense::click_and_drag() | gui::Sense::focusable() : gui::Sense::hover();
    WaveformPreviewResponse out;
    out.response = ui.allocate_exact_size({std::max(ui.available_size().x, 80.0f), w.height_px}, sense, w.id);
    const gui::Response& r = out.response;
    gui::AccessNode& node = ui.ctx().accessibility().add(r.id, gui::AccessRole::Button, w.label);
    node.rect = r.rect;

    const Rect rect = r.rect;
    const Rect inner{{rect.min.x, rect.min.y + 4.0f}, {rect.max.x, rect.max.y - 4.0f}};
    const float width = inner.width();
    const float gutter = w.mode != kColumns && width >= 180.0f && inner.height() >= 64.0f ? 37.0f : 0.0f;
    // Capping both insets at this value keeps at least 1 px of plot: for a width of 81 it is 40,
    // so two insets of 100 px still leave 1 px.
    const float half = (width - 1.0f) / 2.0f;
    out.plot = Rect{{inner.min.x + std::min(half, w.left_inset + gutter), inner.min.y},
                    {inner.max.x - std::min(half, w.right_inset), inner.max.y}};
    const Rect plot = out.plot;

    const auto pointer = ui.ctx().pointer().latest_position;
    // Keyboard activation also seeks to the latest pointer position, and without such a position
    // there is no seek.
    const bool engaged = r.pressed || r.clicked_by(gui::PointerButton::Primary) || r.keyboard_activated || r.dragged ||
                         r.drag_stopped;
    if (w.interactive && ui.enabled() && engaged && pointer && plot.width() > 1.0f) {
        out.seek_requested = true;
        out.seek_fraction = clamp01((pointer->x - plot.min.x) / plot.width());
    }
    // The seek and the plot are settled before this exit, so a strip that is not painted still
    // reports both.
    if (!ui.painter().is_visible() || !ui.clip_rect().intersects(rect)) return out;

    gui::Painter& p = ui.painter();
    const Color32 background = w.mode == kColumns ? t.tint() : t.window_background;
    p.rect(rect, gui::CornerRadii::same(9), background,
           gui::Stroke{1.0f, th::mix(background, t.border, t.dark ? 0.44f : 0.36f)});

    if (w.selection_end != SelectionEnd::None) {
        const float x0 = plot.min.x + w.selection_lower * plot.width();
        const float x1 = plot.min.x + w.selection_upper * plot.width();
        const Rect band{{x0, rect.min.y + 2.0f}, {x1, rect.max.y - 2.0f}};
        const Color32 wash = t.accent.faded((t.dark ? 18.0f : 14.0f) / 255.0f);
        th::paint_gradient_rect(p, band, gui::CornerRadii{}, vantle::VerticalGradient{wash, wash});
        p.line({x0, band.min.y}, {x1, band.min.y}, gui::Stroke{1.5f, t.accent.faded(0.75f)});
        for (const float x : {x0, x1}) {
            p.line({x, band.min.y}, {x, band.max.y}, gui::Stroke{1.0f, t.accent.faded(0.32f)});
            p.rect_filled(Rect::from_center_size({x, band.min.y + 4.5f}, {5.0f, 5.0f}), gui::CornerRadii::same(2),
                          t.accent);
        }
    }
    const float mid = inner.center().y;
    p.line({plot.min.x, mid}, {plot.max.x, mid}, gui::Stroke{1.0f, t.border.faded(0.32f)});

    if (w.mode == kColumns) {
        const float h = std::max(inner.height() / 2.0f - 3.0f, 2.0f);
        const Color32 lit = t.dark ? th::mix(t.accent_strong, t.accent, 0.32f) : t.accent_strong;
        for (const PeakColumn& c : columns(w, plot)) {
            // The 1.2 px floor keeps silent stretches visible as a row of short bars.
            const float e = std::max(c.level * h, 1.2f);
            if (c.lit) {
                // The wide, faint stroke goes first so that it lies as a glow beneath the bar.
                p.line({c.x, mid - e}, {c.x, mid + e}, gui::Stroke{2.2f, lit.faded(0.18f)});
                column(p, c.x, mid, e, lit);
            } else {
                column(p, c.x, mid, e, t.muted_text);
            }
        }
    } else {
        paint_envelope(p, &gui::fonts(ui.ctx()), rect, plot, w.peaks, w.rms, w.visible_start, w.visible_end, w.active,
                       t);
    }

    // While seeking, the head follows the pointer at once instead of waiting for the caller to
    // pass in a new playhead.
    const std::optional<float> head =
        out.seek_requested ? std::optional<float>(out.seek_fraction) : w.playhead_fraction;
    if (head) {
        const float x = plot.min.x + *head * plot.width();
        p.line({x, rect.min.y + 2.0f}, {x, rect.max.y - 2.0f}, gui::Stroke{4.0f, th::scale_bytes(t.text, 0.12f)});
        p.line({x, rect.min.y + 2.0f}, {x, rect.max.y - 2.0f}, gui::Stroke{1.5f, t.text});
        p.rect_filled(Rect::from_center_size({x, rect.min.y + 3.5f}, {7.0f, 4.5f}), gui::CornerRadii::same(2), t.text);
    }
    return out;
}

}  // namespace velmora::waveform_preview
