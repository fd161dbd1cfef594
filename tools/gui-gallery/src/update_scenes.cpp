/*
 * Makes one gallery scene for each update state, using fixed sample data. Each scene's callback
 * carries its own copy of the state and passes it to show_state. That shows the dialog only when
 * the scene is alone in the window, and a one-line label otherwise.
 */
#include "update_scenes.hpp"

#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_texts.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::gallery {
namespace {

namespace us = update::update_state;

// The size here matches the total in the downloading state, so both describe the same file.
update::Download release() {
    return update::Download{"0.2.0",   "velmora-0.2.0-linux-x64.AppImage", 48'213'004, std::string(64, 'a'),
                            "https://downloads.corvel-software.com/downloads/velmora/velmora-0.2.0-linux-x64.AppImage",
                            "linux-x64", "x86_64", "appimage"};
}

const std::filesystem::path installer = "/home/user/.cache/corvel-software/velmora/updates/velmora-0.2.0-linux-x64.AppImage";

struct StateScene {
    const char* name;
    update::UpdateState state;
};

// The dialog covers the window, so it opens only when its scene is shown alone.
void show_state(gui::Ui& ui, const StateScene& s) {
    gui::Context& ctx = ui.ctx();
    // A missing key counts as false. Returning here also keeps the palette change below, which
    // acts on the whole context, away from the other scenes in the grid.
    if (!ctx.memory().get_or_default<bool>(single_scene_key(), false)) {
        gui::label(ui, std::string("Update dialog: --scene ") + s.name, gui::LabelFit::single_line,
                   gui::TextStyle::body);
        return;
    }
    // Under the kit's palette of the gallery's theme, as the application shows the dialog.
    const bool dark = gui::style(ctx)->visuals.dark;
    vantle::theme::apply(dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette(), ctx);
    gui::label(ui, "Workspace behind the update dialog", gui::LabelFit::single_line, gui::TextStyle::heading);
    update::UpdateDialog::frame(ctx, gui::WidgetId::from_key("corvel.website.update"), "0.1.0", true, s.state,
                                update::update_texts(ctx));
}

}  // namespace

std::vector<Scene> update_scenes() {
    // The downloading sample stands at 20,112,000 of 48,213,004 bytes, about 42%.
    const StateScene states[] = {
        {"update-idle", us::Idle{}},
        {"update-checking", us::Checking{}},
        {"update-up-to-date", us::UpToDate{}},
        {"update-available", us::Available{release()}},
        {"update-downloading", us::Downloading{20'112'000, 48'213'004}},
        {"update-downloaded", us::Downloaded{release(), installer, "The file manager could not be started."}},
        {"update-installing", us::Installing{}},
        {"update-ready", us::Ready{}},
        {"update-failed", us::Failed{"Could not resolve host: api.corvel-software.com"}},
        {"update-incomplete", us::Incomplete{}},
    };
    std::vector<Scene> out;
    for (const StateScene& s : states) {
        // Captured by value because `states` is gone once this function returns; a reference would
        // dangle when the scene is painted. The copied name pointer stays valid, as it points to a
        // string literal.
        out.push_back({s.name, [s](gui::Ui& ui) { show_state(ui, s); }});
    }
    return out;
}

}  // namespace velmora::gallery
