/*
 * Turns PNG bytes into RGBA pixels with libpng's simplified API: the header is read first, its
 * size checked, and then the pixels are decoded into a buffer of that size. Failures are logged
 * and give no image.
 */
#include "window_icon.hpp"

#include <png.h>

#include <string>

namespace velmora::window {

std::optional<gui::RgbaImage> decode_icon_png(std::span<const std::uint8_t> png,
                                         const std::function<void(std::string_view)>& log) {
    if (png.empty()) return std::nullopt;
    const auto refuse = [&](std::string_view why) -> std::optional<gui::RgbaImage> {
        if (log) log("window: no icon: the icon is not a readable PNG (" + std::string(why) + ")");
        return std::nullopt;
    };
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return refuse(image.message);
    // A side of 1024 passes and 1025 is refused. Returning before finish_read means the decoder
    // state must be freed here.
    if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
        png_image_free(&image);
        if (log) {
            log("window: no icon: the icon is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels, larger than " + std::to_string(kMaxIconSide) + " on a side");
        }
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    gui::RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // The format must be set before this, since PNG_IMAGE_SIZE depends on it: 32x32 RGBA takes
    // 4096 bytes.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        return refuse(why);
    }
    return out;
}

}  // namespace velmora::window
