/*
 * Draws a bare page of labels and buttons and returns the commands its buttons produced, leaving
 * the caller to carry them out. Nothing is changed here, neither the view state nor the session.
 */
#include "velmora/app/testing/placeholder_layout.hpp"

#include "velmora/app/text/catalog.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::app {

std::vector<WorkspaceCommand> placeholder_layout(gui::Context& ctx, const ViewContext& view_context, ViewState& view) {
    // Filled by reference from inside the panel's callback, so the buttons must be handled before
    // the return below.
    std::vector<WorkspaceCommand> commands;
    gui::central_panel(ctx, [&](gui::Ui& ui) {
        gui::label(ui, "Velmora");
        if (view_context.session != nullptr) gui::label(ui, view_context.session->project().title);
        if (view_context.status != nullptr) gui::label(ui, view_context.status->text(view.language));
        // The unsaved-changes question, so that a held action can always be answered.
        if (view_context.pending != nullptr && !view_context.job) {
            // Shown only while an action is pending and no job is present. Each button maps to one
            // command: save first, go on without saving, or drop the action.
            gui::label(ui, product_text(view.language, "file.unsaved"));
            if (gui::button(ui, product_text(view.language, "file.save")).clicked)
                commands.emplace_back(cmd::SaveBeforePending{});
            if (gui::button(ui, product_text(view.language, "file.discard")).clicked)
                commands.emplace_back(cmd::ContinuePending{});
            if (gui::button(ui, product_text(view.language, "action.cancel")).clicked)
                commands.emplace_back(cmd::CancelPending{});
        }
    });
    return commands;
}

}  // namespace velmora::app
