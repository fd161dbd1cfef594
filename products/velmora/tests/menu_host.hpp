#pragma once

#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/app/views/workspace/menu_bar.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::test {

// A page with only the kit title bar and the menu bar in its menu area, for the menu tests
// and the window host. Every pass's commands are kept in `passes`.
struct MenuPage {
    std::vector<std::vector<WorkspaceCommand>> passes;

    std::vector<WorkspaceCommand> operator()(gui::Context& ctx, const ViewContext& context, ViewState& view) {
        std::vector<WorkspaceCommand> commands;
        gui::top_panel(ctx, "velm-title", [&](gui::Ui& top) {
            const vantle::Theme theme = vantle::theme::current_for_ctx(ctx);
            const kit::WindowLabels labels = kit::window_controls::labels(view.language);
            kit::TitleBarContent content{"Velmora", "menus", false, nullptr,
                                         [&](gui::Ui& area) { menu_bar::show(area, context, view, commands); }};
            bool tile = false;
            vantle::theme::with_scoped_theme(top, theme, [&](gui::Ui& r) {
                return kit::TitleBar::show(r, kit::theme::window_chrome_colors(theme), nullptr, labels, true, tile,
                                           content);
            });
        });
        gui::central_panel(ctx, [](gui::Ui&) {});
        passes.push_back(commands);
        return commands;
    }
};

}  // namespace velmora::app::test
