#pragma once

#include "velmora/app/state/settings.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::theme {

// The kit palette of `appearance` with the product's nine colours in place.
vantle::Theme product_theme(Appearance appearance, const gui::Context& ctx);
// Applies the product theme for this pass.
void sync_frame(Appearance appearance, gui::Context& ctx);

}  // namespace velmora::app::theme
