#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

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

namespace dialogs {
inline constexpr std::string_view kWebsiteAddress = "https://velmora.app/";
inline constexpr std::string_view kMakerHomeAddress = "https://corvelsoftware.com/";
inline constexpr std::string_view kPrivacyAddress = "https://velmora.app/privacy";
}  // namespace dialogs

// 0 nothing, 1 close, 2 notices, 3 shortcuts, 4 open folder, 5 info copied.
using AboutDecision = std::uint8_t;

// Borrows its texts from the caller for the one frame it is shown in.
struct AboutDialog {
    vantle::Icon tile_icon = vantle::icons::kInformation;
    // Draws the tile's glyph in place of the icon when set.
    std::function<void(gui::Painter&, gui::Rect)> tile_painter;
    // The edition: shown in the build line and copied as "Edition: …".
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
    // The product's page; the maker's home page stands in when it is empty.
    std::string_view website_address = dialogs::kWebsiteAddress;
    std::string_view maker_home_address = dialogs::kMakerHomeAddress;
    std::string_view privacy_address = dialogs::kPrivacyAddress;

    static AboutDialog create(std::string_view product_id, std::string_view product_name, std::string_view version,
                              std::string_view subtitle);
    // Empty texts leave the field as it was.
    static AboutDialog set_text(AboutDialog dialog, std::string_view text);
    static AboutDialog set_tag(AboutDialog dialog, std::string_view text);
    // Finite widths become at least 320; others leave the width unchanged.
    static AboutDialog width(AboutDialog dialog, float width);
    // The sheet width: at least 240, 520 for a non-finite width.
    static float sheet_width(float width);
    // The address the website link opens (none when both addresses are empty).
    std::string_view website_link() const;
    // Whether the footer stacks its buttons above its links in `available` points.
    bool footer_is_column(gui::Fonts& fonts, const dialogs::DialogTexts& texts, float available) const;
    // The decision from the sheet's flags, the footer's choice and the close request.
    static AboutDecision decide(bool copied, bool open_folder, std::uint8_t footer_choice, bool close_requested);

    AboutDecision ui(gui::Context& ctx) const { return show(ctx, {}); }
    // `extra` runs below the facts when set.
    AboutDecision show(gui::Context& ctx, const std::function<void(gui::Ui&)>& extra) const;

    // Tile, name, version chip, tag, texts and the copy button; 1 when it copied this frame.
    std::uint8_t info_section(gui::Ui& ui, const vantle::Theme& theme, const dialogs::DialogTexts& texts) const;
    // Shows "Copied" for 1.8 s after a click, which puts `text` on the clipboard.
    static bool copy_info_button(gui::Ui& ui, gui::WidgetId id, const dialogs::DialogTexts& texts,
                                 std::string_view idle, const std::string& text);
    void links(gui::Ui& ui, const vantle::Theme& theme, const dialogs::DialogTexts& texts) const;
    // Sets `choice` to 2 for "Notices" and 3 for "Shortcuts"; "Shortcuts" shows left of
    // "Notices" whichever way the region runs.
    void footer_buttons(gui::Ui& ui, const dialogs::DialogTexts& texts, std::uint8_t& choice,
                        bool right_to_left) const;
    // The version row's leading gap that centres pill, gap and build line, to 1/32 point.
    static float version_row_lead(float available, float pill_width, float line_width);
    // The note's colour: the primary text moved 22 % toward the secondary.
    static gui::Color32 note_colour(const vantle::Theme& theme);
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

// A 28-point label and value row; a shortened value shows whole as a tooltip.
void info_row(gui::Ui& ui, const vantle::Theme& theme, gui::WidgetId id, std::string_view label,
              std::string_view value, bool monospace);
// The folder row with the path under the home folder shortened; whether "Open Folder" was clicked.
bool path_label(gui::Ui& ui, const vantle::Theme& theme, const DialogTexts& texts, const AboutPath& entry);
// A text link that hands `address` to `open_link` when clicked; gives whether it was clicked.
bool link_row(gui::Ui& ui, const vantle::Theme& theme, gui::WidgetId id, std::string_view text,
              std::string_view address);

}  // namespace dialogs

}  // namespace velmora::kit
