#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::kit {

namespace dialog {

// Allocates a side × side square and paints the icon centred in it.
gui::Response paint_centered_icon(gui::Ui& ui, vantle::Icon icon, float side, gui::Color32 colour);

}  // namespace dialog

// The body pieces the update dialog puts into its frames; the dialog picks the state, the
// texts and the colours and hands in its own inner content for the rows.
struct UpdateDialog {
    // Every bar of the dialog, the download's included.
    static constexpr float kBarThickness = 6.0f;
    static constexpr float kLabelSize = 13.5f;

    // A small badge around a text in one of the dialog's badge styles (0..3).
    using Badge = std::function<void(gui::Ui&, std::string_view text, std::uint8_t style)>;
    using Inner = std::function<void(gui::Ui&)>;

    // downloaded / total within 0..1; a zero total, NaN or an infinity gives 0.
    static float download_fraction(double downloaded, double total);

    static gui::Response checking_bar(gui::Ui& ui, std::string_view caption);
    static gui::Response installing_bar(gui::Ui& ui, std::string_view caption);
    static gui::Response download_bar(gui::Ui& ui, std::string_view caption, std::string_view progress_text,
                                      double downloaded, double total);

    static void version_body(gui::Ui& ui, std::string_view title, gui::Color32 text, gui::Color32 icon,
                             const Inner& inner);
    static void version_row(gui::Ui& ui, std::string_view title, gui::Color32 text, gui::Color32 icon,
                            const Inner& inner);
    static void ready_body(gui::Ui& ui, std::string_view title, std::string_view badge_text, gui::Color32 text,
                           gui::Color32 icon, const Badge& badge, const Inner& inner);
    static void ready_row(gui::Ui& ui, std::string_view title, std::string_view badge_text, gui::Color32 text,
                          gui::Color32 icon, const Badge& badge, const Inner& inner);
    static void offer_body(gui::Ui& ui, std::string_view title, gui::Color32 text, const Inner& inner,
                           std::string_view from, std::string_view to, gui::Color32 icon, const Badge& badge);
    static void offer_row(gui::Ui& ui, std::string_view title, gui::Color32 text, const Inner& inner);
    static void version_change_row(gui::Ui& ui, std::string_view from, std::string_view to, gui::Color32 icon,
                                   const Badge& badge);
};

}  // namespace velmora::kit
