#pragma once

#include <vector>

#include "velmora/app/state/app.hpp"

namespace velmora::app {

// A plain page for the tests of the application's state: the title, the status line and the
// unsaved-changes question, so that a held action can be answered without the workspace views.
std::vector<WorkspaceCommand> placeholder_layout(gui::Context& ctx, const ViewContext& view_context, ViewState& view);

}  // namespace velmora::app
