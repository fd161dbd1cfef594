#pragma once

// The waveform preview: a recording as peak columns (or a level envelope) with the
// playhead and a selected range; pressing, clicking or dragging in it seeks. UI thread.

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/widget_id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::gui {
class Context;
class Fonts;
class Painter;
class Ui;
}  // namespace velmora::gui
namespace velmora::vantle {
struct Theme;
}

namespace velmora::waveform_preview {

struct WaveformPreviewResponse {
    bool seek_requested = false;
    float seek_fraction = 0.0f;  // of the plot width
    gui::Response response;
    gui::Rect plot;
};

// One peak column of the columns mode.
struct PeakColumn {
    float x = 0.0f;
    float u = 0.0f;      // fraction of the plot
    float level = 0.0f;  // 0..1
    bool lit = false;
};

enum class SelectionEnd : std::uint8_t { Inclusive = 0, Exclusive = 1, None = 2 };

// A builder passed by value; the setters clamp.
struct WaveformPreview {
    static constexpr std::uint8_t kColumns = 2;

    std::optional<float> playhead_fraction;
    gui::WidgetId id;
    std::span<const float> peaks;
    // Handed to the envelope painter unchanged.
    std::span<const float> rms;
    bool active = true;
    std::string_view label;
    double visible_start = 0.0;
    double visible_end = 1.0;
    float left_inset = 0.0f;
    float right_inset = 0.0f;
    float selection_lower = 0.0f;
    float selection_upper = 0.0f;
    SelectionEnd selection_end = SelectionEnd::None;
    float height_px = 72.0f;
    bool interactive = true;
    std::uint8_t mode = kColumns;

    WaveformPreview& playhead(float fraction) noexcept;
    WaveformPreview& view_range(double start, double end) noexcept;
    WaveformPreview& insets(float left, float right) noexcept;
    WaveformPreview& selection(float lower, float upper) noexcept;
    WaveformPreview& height(float px) noexcept;

    static WaveformPreviewResponse show(const WaveformPreview& preview, gui::Ui& ui);
    // The columns of a plot; none for a plot of 4 px or less or without peaks.
    static std::vector<PeakColumn> columns(const WaveformPreview& preview, gui::Rect plot);

    // Arrows by 10 ms (Shift 1 s, Alt 1 ms), Home and End, once the preview has keyboard
    // focus; consumes the presses it uses. The new playhead when any applied.
    static std::optional<std::uint64_t> keyboard_seek(const gui::Response& response, gui::Context& ctx,
                                                      std::uint64_t playhead_ms, std::uint64_t duration_ms);
    // A 22 px row of ticks and labels over [left, right] for the visible milliseconds.
    static void paint_ruler(gui::Ui& ui, float left, float right, std::uint64_t start_ms, std::uint64_t end_ms);

    // `rms` is drawn only when it has as many entries as `peaks`; `visible_start` and
    // `visible_end` are fractions of the whole recording. Labels need fonts.
    static void paint_envelope(gui::Painter& painter, gui::Fonts* fonts, gui::Rect widget, gui::Rect plot,
                               std::span<const float> peaks, std::span<const float> rms, double visible_start,
                               double visible_end, bool active, const vantle::Theme& theme);
};

}  // namespace velmora::waveform_preview
