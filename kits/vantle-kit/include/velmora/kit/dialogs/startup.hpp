#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

// The kit's dialog sheet, the choice frame with its tall action tiles, and the start-up
// dialog built from them with its list of recent files.
namespace velmora::kit {

// Entrance values of a sheet.
struct SheetAppear {
    float elapsed = 1.0f;
    float scrim_amount = 1.0f;
    float content_amount = 1.0f;
    float shadow_amount = 1.0f;
    float slide_offset = 0.0f;
    // Set only when the entrance is skipped.
    bool settled = false;
    friend bool operator==(const SheetAppear&, const SheetAppear&) = default;
};

// What the header band shows.
struct SheetHeader {
    bool band = false;
    vantle::Icon icon = vantle::icons::kNone;
    vantle::Tone tone = 1;
    // Without a band the close button floats over the surface's top-right corner.
    bool close_button = true;
    std::string_view close_label = "Close";
    std::string_view title;
    std::optional<std::string_view> subtitle;
};

struct SheetOutcome {
    gui::Rect rect;
    bool close_requested = false;
};

// A centred, scrim-dimmed dialog surface. It keeps no open state: shown each frame while
// the caller wants it; the body reports its own results through what it captures.
struct DialogSheet {
    std::optional<float> max_height;
    SheetHeader header;
    gui::WidgetId id;
    std::optional<gui::WidgetId> shake;
    float width = 520.0f;
    bool close_on_click_outside = true;
    bool close_on_escape = true;
    // No entrance; the first frame is measured invisibly and discarded.
    bool present_immediately = false;

    SheetOutcome show(gui::Context& ctx, const std::function<void(gui::Ui&)>& body,
                      const std::function<void(gui::Ui&)>& footer = {}) const;

    // Asks for a repaint while the entrance still moves (0.348 s).
    static SheetAppear appear_progress(gui::Context& ctx, gui::WidgetId id, bool present_immediately);
    // The values `elapsed` seconds into the entrance.
    static SheetAppear appear_at(float elapsed);
    // A primary click on the backdrop outside the surface (its edges count as inside).
    static bool outside_click(gui::Context& ctx, const gui::Response& backdrop, gui::Rect surface);
};

namespace sheet {

inline constexpr std::string_view kPresentReason = "measure vantle_kit::dialogs sheet before presenting workspace";
inline constexpr float kMinFooterHeight = 58.0f;

struct Size {
    float width = 0.0f;
    float height = 0.0f;
};
// The viewport shrunk by min(4 %, 24) on each side.
gui::Rect available_rect(gui::Rect viewport);
// W and H for the available rectangle; NaN or absent values take the available size.
Size size(gui::Rect available, float width, std::optional<float> max_height);
float stored_footer_height(float band_height);

}  // namespace sheet

namespace motion {

inline constexpr std::string_view kShakeKey = "dk-shake";
// The horizontal shake of a sheet: a damped 4.5 Hz swing for 0.32 s after the time stored
// under "dk-shake" for `id`; 0 with reduced motion.
float shake_offset(gui::Context& ctx, gui::WidgetId id);
// Starts a shake now.
void start_shake(gui::Context& ctx, gui::WidgetId id);

}  // namespace motion

struct FrameAction {
    std::optional<std::string_view> description;
    std::string_view key;
    std::string_view title;
    vantle::Icon icon = vantle::icons::kNone;
    bool emphasis = false;
};

// The tile shown beside a frame's titles.
struct DialogTile {
    vantle::Icon icon = vantle::icons::kNone;
    vantle::Tone tone = 1;
};

// The content of a choice dialog: header row, optional description, tall action tiles.
struct DialogFrame {
    gui::WidgetId id;
    std::string_view title;
    // Shown as a "v" pill beside the title.
    std::optional<std::string_view> version;
    std::optional<std::string_view> subtitle;
    std::vector<FrameAction> actions;
    // A 12-point line under the header.
    std::optional<std::string_view> description;

    // The key of the action clicked this frame.
    std::optional<std::string_view> show(gui::Ui& ui, const vantle::Theme& theme, DialogTile tile) const;
    static bool action_button(gui::Ui& ui, const vantle::Theme& theme, gui::WidgetId id, const FrameAction& action,
                              float width);

    // The title's face: the regular family, as strong text keeps its weight.
    static gui::FontId title_font();
    // The widget id of action `index`.
    gui::WidgetId action_id(std::size_t index) const;
    // Width of each of two columns in `available` points.
    static float column_width(float available);
    // Room for a tile's texts between x0 and x1.
    static float text_room(float x0, float x1);
    // The tile's fill at hover amount `t`.
    static gui::Color32 button_fill(const vantle::Theme& theme, float t, bool pressed);
};

struct RecentPick {
    enum class Kind : std::uint8_t { nothing, path, clear };
    Kind kind = Kind::nothing;
    std::string path;
    friend bool operator==(const RecentPick&, const RecentPick&) = default;
};

namespace recent {

vantle::Icon kind_for_extension(std::string_view path);

struct Split {
    std::string_view name;
    std::optional<std::string_view> directory;
    friend bool operator==(const Split&, const Split&) = default;
};
Split split(std::string_view path);

// "~" in place of `home` at the start of `directory`, at a component boundary. An empty
// home, or "/", shortens nothing.
std::string shorten_home(std::string_view directory, std::string_view home);
// With the current $HOME.
std::string shorten_home(std::string_view directory);

// The text drawn in `room`: the whole text when it fits, else "…" and its longest fitting tail.
std::string fit_tail(gui::Fonts& fonts, std::string_view text, const gui::FontId& font, float room);

}  // namespace recent

struct StartupDecision {
    // 0 nothing, 1 action (key), 2 recent file (path), 3 clear recent, 4 demo, 5 dismissed.
    std::uint8_t tag = 0;
    std::string payload;
    friend bool operator==(const StartupDecision&, const StartupDecision&) = default;
};

struct StartupDemo {
    std::optional<std::string_view> label;
};

struct StartupDialog {
    gui::WidgetId id;
    std::string_view title;
    std::string_view subtitle;
    std::vector<FrameAction> actions;
    std::vector<std::string> recent;
    std::string_view version_text;
    std::string_view hint_text;
    // Runs under the actions inside the stage.
    std::function<void(gui::Ui&)> body;
    std::optional<StartupDemo> demo;
    std::string_view dismiss_text;
    float width = 588.0f;
    // 1 shows the recent list's "Clear" button.
    std::uint8_t stage_flag = 0;

    static StartupDialog dismiss_label(StartupDialog dialog, std::string_view text);
    static StartupDialog hint(StartupDialog dialog, std::string_view text);
    static StartupDialog version(StartupDialog dialog, std::string_view text);

    StartupDecision ui(gui::Context& ctx) const { return show(ctx, nullptr); }
    StartupDecision show(gui::Context& ctx, bool* show_on_launch) const;

    // The sheet width for a wanted width.
    static float sheet_width(float width);
    // Parks a decision made in a discarded pass and hands it to the next shown pass.
    static StartupDecision latch(gui::Context& ctx, gui::WidgetId id, StartupDecision decision);

    static bool recent_row(gui::Ui& ui, const vantle::Theme& theme, gui::WidgetId id, std::string_view path);
    static RecentPick recent_panel(gui::Ui& ui, const vantle::Theme& theme, const std::vector<std::string>& entries,
                                   std::uint8_t stage_flag);
};

}  // namespace velmora::kit
