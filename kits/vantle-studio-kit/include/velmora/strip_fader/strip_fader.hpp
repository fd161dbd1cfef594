#pragma once

// The mixer's vertical channel strip: the record the caller fills each frame, its builders,
// the fader's pointer handling and the layout and meter rules of its column. UI thread.

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/vantle/icons.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::gui {
class Painter;
class Ui;
}  // namespace velmora::gui
namespace velmora::vantle {
struct Theme;
}

namespace velmora::strip_fader {

struct StripFaderResult {
    bool value_changed = false;
    bool drag_started = false;
    bool drag_stopped = false;
    bool toggle_clicked = false;
    bool solo_clicked = false;
    bool mute_clicked = false;
};

enum class MeterSegment : std::uint8_t { Unlit, Lit, Danger };

struct StripFader {
    std::optional<gui::Color32> colour;
    gui::WidgetId id;
    std::uint8_t toggle_kind = 2;  // 2: solo/mute pair, 0 or 1: a single toggle off or on
    std::string_view toggle_label;
    std::optional<std::string_view> toggle_tooltip;
    std::string_view name;
    float* value = nullptr;
    std::optional<std::string_view> solo_tooltip;
    std::optional<std::string_view> mute_tooltip;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float reference = 1.0f;
    float level = 0.0f;
    float min_width = 46.0f;
    float min_height = 108.0f;
    bool interactive = true;
    bool compact = false;
    std::uint8_t solo = 0;  // 0 off, 1 on, 2 absent
    std::uint8_t mute = 0;
    vantle::Icon icon = vantle::icons::kNone;

    StripFader& with_min_size(float width, float height) noexcept;
    StripFader& meter_level(float level) noexcept;

    // At least 0.0001 above the minimum (a NaN maximum too).
    float effective_maximum() const noexcept;

    // The framed strip (outlined in the warning colour while soloed) and its column.
    static StripFaderResult show(const StripFader& strip, gui::Ui& ui);
    // Track, reference ticks, fill, cap and the twelve-segment meter.
    static void paint(gui::Painter& painter, gui::Rect rect, float value, float minimum, float maximum,
                      float reference, float level, gui::Color32 colour, bool editable, const vantle::Theme& theme);
    static gui::Response paint_toggle(gui::Ui& ui, std::string_view label, bool on, gui::Color32 on_colour, float width,
                                      float height, const vantle::Theme& theme);

    // Click, drag, Shift fine drag and double-click reset on the fader track.
    static void drag(const StripFader& strip, gui::Ui& ui, const gui::Response& fader, gui::Rect track,
                     float minimum, float maximum, float track_height, StripFaderResult& result);

    // Fader height for the room left in the column, after the toggles row when there is one.
    static float fader_height(float room, bool has_row, bool compact) noexcept;
    // The twelve meter segments from the bottom; none lit when the strip is not editable.
    static std::array<MeterSegment, 12> meter_segments(float level, bool editable) noexcept;
    // White on a dark fill (luminance below 142), else near black.
    static gui::Color32 toggle_label_colour(gui::Color32 fill) noexcept;
    // Width of each of n buttons sharing a row 4 px apart.
    static float toggle_width(float row_width, int n) noexcept;
};

}  // namespace velmora::strip_fader
