#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::window {

// A window icon as straight 8-bit RGBA, top row first.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Icons are a few hundred pixels at most; larger claims in a header are refused before
// anything is allocated for them.
inline constexpr int kMaxIconSide = 1024;

// Decodes PNG bytes for the window icon. None for no bytes; none and one line to `log` for
// bytes that are not a readable PNG or an image larger than kMaxIconSide on a side.
std::optional<IconImage> decode_icon_png(std::span<const std::uint8_t> png,
                                         const std::function<void(std::string_view)>& log);

}  // namespace velmora::window
