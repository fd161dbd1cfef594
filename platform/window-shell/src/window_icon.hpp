#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "velmora/gui/offscreen.hpp"

namespace velmora::window {

// Icons are a few hundred pixels at most; larger claims in a header are refused before
// anything is allocated for them.
inline constexpr int kMaxIconSide = 1024;

// Decodes PNG bytes for the window icon into straight RGBA. None for no bytes; none and one line to `log` for
// bytes that are not a readable PNG or an image larger than kMaxIconSide on a side.
std::optional<gui::RgbaImage> decode_icon_png(std::span<const std::uint8_t> png,
                                         const std::function<void(std::string_view)>& log);

}  // namespace velmora::window
