#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// A sunken rounded strip of fixed height around a row of toolbar controls.
struct InsetGroup {
    float item_spacing = 6.0f;
    std::uint8_t margin_left = 7;
    std::uint8_t margin_right = 6;
    std::uint8_t size = 2;  // 0 automatic by density, 1 small, 2 medium, 3 large

    // 24, 28 or 34; automatic 28 when comfortable, else 24.
    static float height(std::uint8_t size, bool comfortable);
    static std::uint8_t radius(std::uint8_t size) { return size == 3 ? 6 : 5; }

    // Runs `body` in the strip's row and returns its result with the strip's response.
    template <class Body>
    static auto show(gui::Ui& ui, const InsetGroup& group, Body&& body) {
        using R = decltype(body(ui));
        if constexpr (std::is_void_v<R>) {
            return show_dyn(ui, group, [&](gui::Ui& row) { body(row); });
        } else {
            R result{};
            gui::Response r = show_dyn(ui, group, [&](gui::Ui& row) { result = body(row); });
            return std::pair<R, gui::Response>{std::move(result), r};
        }
    }

    static gui::Response show_dyn(gui::Ui& ui, const InsetGroup& group, const std::function<void(gui::Ui&)>& body);
};

}  // namespace velmora::kit
