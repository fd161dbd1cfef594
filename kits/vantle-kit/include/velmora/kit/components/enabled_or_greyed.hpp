#pragma once

#include <functional>
#include <type_traits>

#include "velmora/gui/ui.hpp"

namespace velmora::kit {

// Runs `body` on `ui` as it is when `enabled` is set or `ui` is already disabled;
// otherwise inside a disabled scope (the GUI's greyed look, no interaction), after which
// the region's enabled state and painter are as before. Returns what the body returns.
template <class Body>
auto enabled_or_greyed(gui::Ui& ui, bool enabled, Body&& body) -> decltype(body(ui)) {
    if (enabled || !ui.enabled()) return body(ui);
    using Result = decltype(body(ui));
    if constexpr (std::is_void_v<Result>) {
        ui.disabled_scope([&](gui::Ui& inner) { body(inner); });
    } else {
        Result result{};
        ui.disabled_scope([&](gui::Ui& inner) { result = body(inner); });
        return result;
    }
}

}  // namespace velmora::kit
