#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/icons.hpp"

// The product information dialog's record, its copy-info text and the decision latch.
namespace velmora::kit {

struct AboutFact {
    std::string_view label;
    std::string_view value;
    bool monospace = false;
};

struct AboutPath {
    std::string_view label;
    std::string_view path;
};

// 0 nothing, 1 close, 2 notices, 3 shortcuts, 4 open folder, 5 info copied.
using AboutDecision = std::uint8_t;

// Borrows its texts from the caller for the one frame it is shown in.
struct AboutDialog {
    vantle::Icon tile_icon = 132;
    std::optional<std::string_view> tag;
    std::optional<std::string_view> description;
    std::string_view product_id;
    std::string_view product_name;
    std::string_view version;
    std::string_view subtitle;
    std::vector<AboutFact> facts;
    std::optional<AboutPath> path_entry;
    gui::WidgetId id;
    float width_points = 424.0f;
    bool show_notices = false;
    bool show_shortcuts = false;

    static AboutDialog create(std::string_view product_id, std::string_view product_name, std::string_view version,
                              std::string_view subtitle);
    // Empty texts leave the field as it was.
    static AboutDialog set_text(AboutDialog dialog, std::string_view text);
    static AboutDialog set_tag(AboutDialog dialog, std::string_view text);
    // Finite widths become at least 320; others leave the width unchanged.
    static AboutDialog width(AboutDialog dialog, float width);
    // The sheet width: at least 240, 520 for a non-finite width.
    static float sheet_width(float width);
    // Whether the footer stacks its links above its buttons in `available` points.
    bool footer_is_column(gui::Fonts& fonts, const dialogs::DialogTexts& texts, float available) const;
    // The decision from the sheet's flags, the footer's choice and the close request.
    static AboutDecision decide(bool copied, bool open_folder, std::uint8_t footer_choice, bool close_requested);
};

// Parks a value that changed in a discarded pass and hands it to the next shown pass.
std::uint8_t decision_latch(gui::Context& ctx, gui::WidgetId id, std::uint8_t before, std::uint8_t now);
bool decision_latch(gui::Context& ctx, gui::WidgetId id, bool before, bool now);

namespace motion {

inline constexpr std::string_view kCopyKey = "dk-copy-t0";
inline constexpr double kCopiedSeconds = 1.8;
inline constexpr double kCopyRingSeconds = 0.46;

std::optional<double> load_copy_t0(const gui::Context& ctx, gui::WidgetId id);
void store_copy_t0(gui::Context& ctx, gui::WidgetId id, double t0);
// The last copy under `id` is less than 1.8 s old; asks for a repaint while it is.
bool copy_recent(gui::Context& ctx, gui::WidgetId id);
// Progress 0..1 of the ring over the first 0.46 s after a copy; none with reduced motion.
std::optional<float> copy_feedback(gui::Context& ctx, gui::WidgetId id);
void start_copy_feedback(gui::Context& ctx, gui::WidgetId id);

}  // namespace motion

namespace dialogs {

// Asks the GUI to open `address` in a new browser tab; only an https address with a host
// is handed on. Gives whether it was.
bool open_link(gui::Context& ctx, std::string_view address);
// Puts `text` on the clipboard and starts the copied state of the button `id`.
void copy_with_feedback(gui::Context& ctx, gui::WidgetId id, std::string text);

// The operating system and processor this build targets, e.g. "Linux · x86_64".
std::string_view platform_text();
// Product, build, platform, facts and the full path, one line each.
std::string copy_info_text(const AboutDialog& dialog, const DialogTexts& texts);

}  // namespace dialogs

}  // namespace velmora::kit
