#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "velmora/gui/area.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// 0 neutral, 1 accent, 2 success, 3 warning, 4 danger, 5 no icon tile.
using HeaderTone = std::uint8_t;
inline constexpr HeaderTone kNoHeaderTile = 5;

struct ModalOutcome {
    gui::Rect rect;
    bool body_result = false;
    // Close button, Escape, or a click outside the dialog.
    bool close_requested = false;
};

// The entrance values of a modal.
struct ModalChrome {
    float scrim_amount = 1.0f;
    float content_amount = 1.0f;
    float shadow_amount = 1.0f;
    float slide_offset = 0.0f;

    // The values `elapsed` seconds into the entrance.
    static ModalChrome at(float elapsed);
    // Asks for a repaint while the entrance still moves.
    static ModalChrome enter_progress(gui::Context& ctx, gui::WidgetId id, bool present_immediately);
    friend bool operator==(const ModalChrome&, const ModalChrome&) = default;
};

// A centred modal dialog: scrim, entrance, header band, scrolling body, optional footer.
// Shown each frame while open; it reports a close request and never closes itself.
struct Modal {
    std::optional<float> max_height;
    gui::WidgetId id;
    std::string_view title;
    std::string_view close_label;
    std::optional<std::string_view> subtitle;
    float width_points = 480.0f;
    vantle::Icon icon = vantle::icons::kNone;
    HeaderTone tone = kNoHeaderTile;
    bool show_close = true;
    bool close_on_click_outside = true;
    bool close_on_escape = true;
    // No entrance; the first pass only measures and is discarded.
    bool present_immediately = false;

    static Modal create(gui::WidgetId id, std::string_view title, std::string_view close_label);
    // max(width, 200) when finite; a non-finite width changes nothing.
    Modal& width(float width);

    ModalOutcome show(gui::Context& ctx, const std::function<bool(gui::Ui&)>& body,
                      const std::function<void(gui::Ui&)>& footer = {}) const;
};

namespace modal {

inline constexpr std::string_view kPresentReason = "measure startup dialog before presenting the workspace";
// A dialog shown at once whose size still changed after its sizing pass is laid out again,
// so it is only presented settled (bounded: see `bounded_discard`).
inline constexpr std::string_view kSettleReason = "place a dialog shown at once at its settled size";
inline constexpr float kMinFooterHeight = 54.0f;

struct EnterRecord {
    double start = 0.0;
    std::uint64_t last_pass = 0;
    friend bool operator==(const EnterRecord&, const EnterRecord&) = default;
};

// Width W, height limit H and content width C for the available rectangle.
struct Geometry {
    float width = 0.0f;
    float height_limit = 0.0f;
    float content_width = 0.0f;
};
Geometry geometry(gui::Rect available, float width, std::optional<float> max_height);
// The body's height limit below a header band of `header_height`.
float body_height_limit(float height_limit, float header_height, bool has_footer, float footer_height);
// The footer height to remember for a footer band measured `band_height` high.
float stored_footer_height(float band_height);
// Width of the header's titles column.
float titles_width(float width, float spacing, bool show_close, HeaderTone tone);

double store_enter_time(gui::Context& ctx, gui::WidgetId key, std::uint64_t pass, double now);
gui::Rect available_rect(const gui::Context& ctx);
// After a dialog's modal area is shown: true when Escape closes it (consumed), and a
// repaint, or a bounded discard for a dialog shown at once, while its size still changes.
bool escape_and_resize(gui::Context& ctx, const gui::ModalResponse& shown, const std::optional<gui::AreaState>& remembered,
                       bool close_on_escape, bool popup_open, bool present_immediately);
bool scrim_dismiss(gui::Context& ctx, gui::WidgetId id, const gui::Response& backdrop, gui::Rect dialog);

void titles(gui::Ui& ui, float column_width, std::string_view title, std::optional<std::string_view> subtitle,
            gui::Color32 title_colour, gui::Color32 subtitle_colour);
// Height of the titles column for a column width.
float titles_height(gui::Context& ctx, float column_width, std::string_view title,
                    std::optional<std::string_view> subtitle);
void close_button(gui::Ui& ui, std::string_view close_label, bool& close_requested);

}  // namespace modal
}  // namespace velmora::kit
