#pragma once

#include <cstdint>
#include <string>

namespace velmora::gui {

enum class RenderErrorCode : std::uint8_t {
    no_display,          // no EGL display could be opened or initialised
    no_context,          // no OpenGL 3.3 core context could be created or made current
    backend_failed,      // ImGui's OpenGL 3 backend did not start
    framebuffer_failed,  // the offscreen framebuffer is incomplete
    bad_size,            // a width or height outside 1 .. 16384
    png_failed,          // the PNG file could not be written
};

struct RenderError {
    RenderErrorCode code = RenderErrorCode::no_display;
    std::string detail;
};

std::string message(const RenderError& error);

}  // namespace velmora::gui
