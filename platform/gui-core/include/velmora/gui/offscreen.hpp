#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "velmora/gui/color.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/render_error.hpp"

namespace velmora::gui {

// Pixels read back from a framebuffer: straight 8-bit RGBA, top row first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::array<std::uint8_t, 4> at(int x, int y) const;
};

// Reads the framebuffer bound for reading on the current GL context (the bottom-up rows
// turned top-down; alpha forced to 255, as the screen shows it). A window's screenshot
// uses this too.
RgbaImage read_framebuffer(int width_px, int height_px);

// Writes an 8-bit RGBA PNG.
std::expected<void, RenderError> write_png(const RgbaImage& image, const std::filesystem::path& path);

// Headless rendering: an EGL surfaceless context on Mesa's software GL with a framebuffer
// object of a fixed size, drawn through the same renderer a window uses. Needs no display
// server. The context is current on the creating thread; use it from that thread only.
class OffscreenCanvas {
public:
    static std::expected<std::unique_ptr<OffscreenCanvas>, RenderError> create(int width_px, int height_px);
    ~OffscreenCanvas();
    OffscreenCanvas(const OffscreenCanvas&) = delete;
    OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

    int width() const;
    int height() const;

    // Clears to `background` (seen over black), draws `lists` in order and reads the
    // pixels back.
    RgbaImage render(std::span<const ShapeList* const> lists, float pixels_per_point, Color32 background);

private:
    struct State;
    explicit OffscreenCanvas(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::gui
