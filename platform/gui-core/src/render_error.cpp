/*
 * Turns a RenderError into one line of text: a fixed phrase for its code, then the detail if there
 * is one.
 */
#include "velmora/gui/render_error.hpp"

namespace velmora::gui {

std::string message(const RenderError& error) {
    std::string text;
    switch (error.code) {
        case RenderErrorCode::no_display: text = "no EGL display for offscreen rendering"; break;
        case RenderErrorCode::no_context: text = "no OpenGL 3.3 core context"; break;
        case RenderErrorCode::backend_failed: text = "the OpenGL 3 renderer did not start"; break;
        case RenderErrorCode::framebuffer_failed: text = "the offscreen framebuffer is incomplete"; break;
        case RenderErrorCode::bad_size: text = "image size out of range"; break;
        case RenderErrorCode::png_failed: text = "I/O error while writing PNG"; break;
    }
    // bad_size with the detail "width 0" gives "image size out of range: width 0"; an empty detail
    // adds no colon.
    if (!error.detail.empty()) text += ": " + error.detail;
    return text;
}

}  // namespace velmora::gui
