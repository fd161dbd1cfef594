/*
 * Paints an audio envelope mirrored about a centre line on a decibel scale, with an optional RMS
 * band inside the peaks. Guide lines and labels come first, so they appear even without audio
 * data. The visible part of the clip is then split into columns about a pixel wide, each reduced
 * to one peak and one RMS level. Their quads gather in two meshes that are handed to the painter
 * at the end.
 */
#include "velmora/waveform_preview/envelope.hpp"

#include "velmora/gui/fonts.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace velmora::waveform_preview {

using gui::Color32;
using kit::saturating_cast;

namespace {

// Levels this many decibels below full scale, or quieter, collapse onto the centre line.
constexpr float kFloorDb = 72.0f;

// The __extension__ keyword keeps pedantic builds from warning about the non-standard 128-bit
// type.
__extension__ using Wide = unsigned __int128;

// The base index is read before the corners are added, so the two triangles, 0-1-2 and 0-2-3,
// refer to this quad's own vertices.
void quad(gui::MeshShape& mesh, float x0, float y0, float x1, float y1, Color32 colour) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({{x0, y0}, {}, colour});
    mesh.vertices.push_back({{x1, y0}, {}, colour});
    mesh.vertices.push_back({{x1, y1}, {}, colour});
    mesh.vertices.push_back({{x0, y1}, {}, colour});
    for (const std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
        mesh.indices.push_back(base + k);
    }
}

// Text right-aligned at x; `bottom` aligns its bottom at y, else its middle.
void scale_label(gui::Painter& p, gui::Fonts& fonts, std::string_view text, gui::Vec2 at, bool bottom, Color32 colour) {
    const auto galley = vantle::text::layout_job(fonts, text, gui::FontId::monospace(10.0f));
    const gui::Vec2 size = galley->size();
    vantle::text::paint_fitted(p, {at.x - size.x, bottom ? at.y - size.y : at.y - size.y * 0.5f}, *galley, colour);
}

}  // namespace

// Maps a linear amplitude to a distance from the centre line, at most u. An amplitude of 0.1 is
// -20 dB, giving 1 - 20 / 72 = 0.722 of u; anything above 1.0 stops at u. The negated test sends
// NaN to 0 along with zero and negative input, before the logarithm sees them.
float level_distance(float x, float u) noexcept {
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    return std::clamp(20.0f * std::log10(x) / kFloorDb + 1.0f, 0.0f, 1.0f) * u;
}

void WaveformPreview::paint_envelope(gui::Painter& painter, gui::Fonts* fonts, gui::Rect widget, gui::Rect plot,
                                     std::span<const float> peaks, std::span<const float> rms, double visible_start,
                                     double visible_end, bool active, const vantle::Theme& theme) {
    const bool labels = fonts != nullptr && widget.width() >= 180.0f && widget.height() >= 64.0f;
    const Color32 reference = vantle::theme::mix(theme.window_background, theme.border, 0.72f);
    const float u = std::max(plot.height() / 2.0f - 3.0f, 1.0f);
    const float centre = (plot.min.y + plot.max.y) / 2.0f;

    // The guides fall at u, two thirds of u and one third of u, using the same scale as
    // level_distance so that they line up with the wave. Below a height of 105 only -24 keeps its
    // number, which avoids crowding.
    for (const int level : {0, -24, -48}) {
        const float c = std::clamp(static_cast<float>(level) / kFloorDb + 1.0f, 0.0f, 1.0f) * u;
        if (labels && (level == -24 || widget.height() >= 105.0f)) {
            const std::string_view text = level == 0 ? "0" : level == -24 ? "-24" : "-48";
            scale_label(painter, *fonts, text, {plot.min.x - 5.0f, centre - c}, false, theme.muted_text);
        }
        const gui::Stroke line{1.0f, reference};
        painter.line({plot.min.x, centre - c}, {plot.max.x, centre - c}, line);
        painter.line({plot.min.x, centre + c}, {plot.max.x, centre + c}, line);
    }
    if (labels) {
        scale_label(painter, *fonts, "dBFS", {plot.min.x - 5.0f, plot.max.y}, true, theme.muted_text);
    }

    if (peaks.empty() || !(plot.width() > 1.0f)) {
        return;
    }
    const std::uint64_t count = peaks.size();
    // RMS values are paired with peaks by index, so a list of another length is ignored as a
    // whole.
    const bool with_rms = rms.size() == peaks.size();
    // Pixels the whole clip would cover at this zoom: a plot 600 wide showing 0.25 to 0.75 gives
    // 1200.
    const double b = static_cast<double>(plot.width()) / (visible_end - visible_start);
    // An empty or reversed range has no columns; its infinite scale would put a NaN
    // corner into the mesh, and the painter drops a mesh with one.
    if (!(b > 0.0) || !std::isfinite(b)) {
        return;
    }
    // No more columns than peaks, so each column holds at least one entry and the RMS division by
    // hi - lo cannot be by zero.
    const std::uint64_t n =
        std::clamp<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(b)), 1, count);
    const double columns = static_cast<double>(n);
    // Columns are counted from the start of the clip: with 1200 of them and a view of 0.25 to
    // 0.75, the loop runs from 300 up to 900. Casting an out-of-range double directly to an
    // integer would be undefined, hence the helper.
    const std::uint64_t first = saturating_cast<std::uint64_t>(std::floor(visible_start * columns));
    const std::uint64_t last = std::min(n, saturating_cast<std::uint64_t>(std::ceil(visible_end * columns)));

    const Color32 wave = active ? theme.accent_strong : theme.muted_text;
    const float k = theme.dark ? (with_rms ? 0.68f : 0.78f) : 0.85f;
    const Color32 peak_fill = vantle::theme::mix(theme.window_background, wave, k);
    const Color32 rms_fill = active && theme.dark
                                 ? theme.accent_strong
                                 : vantle::theme::mix(wave, theme.text, !active && theme.dark ? 0.25f : 0.6f);

    gui::MeshShape peak_mesh;
    gui::MeshShape rms_mesh;
    for (std::uint64_t i = first; i < last; ++i) {
        // 128-bit products: i × P cannot overflow for any list that fits in memory.
        const auto lo = static_cast<std::size_t>(static_cast<Wide>(i) * count / n);
        // One column's end is the next one's start, so no peak is lost or used twice. With 1000
        // peaks in 300 columns the first three cover 0 to 3, 3 to 6 and 6 to 10, each end
        // excluded.
        const auto hi = static_cast<std::size_t>(static_cast<Wide>(i + 1) * count / n);
        float peak = 0.0f;
        bool any = false;
        for (std::size_t s = lo; s < hi; ++s) {
            if (std::isfinite(peaks[s])) {
                peak = any ? std::max(peak, peaks[s]) : peaks[s];
                any = true;
            }
        }
        // A column without a finite peak stays a gap in the drawing.
        if (!any) {
            continue;
        }
        const float r = level_distance(peak, u);
        if (!(r > 0.0f)) {
            continue;
        }
        // Edge columns can begin or end outside the view, so their corners are clamped to the
        // plot.
        const auto x_at = [&](std::uint64_t column) {
            const double x = plot.min.x + (static_cast<double>(column) / columns - visible_start) * b;
            return std::clamp(static_cast<float>(x), plot.min.x, plot.max.x);
        };
        const float x0 = x_at(i);
        const float x1 = x_at(i + 1);
        quad(peak_mesh, x0, centre - r, x1, centre + r, peak_fill);
        if (with_rms) {
            double sum = 0.0;
            for (std::size_t s = lo; s < hi; ++s) {
                if (std::isfinite(rms[s])) {
                    sum += static_cast<double>(rms[s]) * rms[s];
                }
            }
            // Levels combine as the root of their mean square: 0.3 and 0.4 give sqrt(0.25 / 2),
            // about 0.354, not 0.35.
            const auto level = static_cast<float>(std::sqrt(sum / static_cast<double>(hi - lo)));
            const float r2 = level_distance(level, u);
            // The band is capped at the peak's distance so that it cannot stick out of the outer
            // shape.
            const float inner = std::isnan(r2) ? r : std::min(r, r2);
            if (inner > 0.0f) {
                quad(rms_mesh, x0, centre - inner, x1, centre + inner, rms_fill);
            }
        }
    }
    // Peaks are submitted first so that the RMS band lies on top of them.
    if (!peak_mesh.indices.empty()) {
        painter.mesh(std::move(peak_mesh));
    }
    if (!rms_mesh.indices.empty()) {
        painter.mesh(std::move(rms_mesh));
    }
}

}  // namespace velmora::waveform_preview
