#pragma once

#include <expected>
#include <memory>
#include <span>

#include "velmora/gui/render_error.hpp"
#include "velmora/gui/tessellator.hpp"

namespace velmora::gui {

// Draws tessellated shape lists with Dear ImGui's OpenGL 3 backend into the framebuffer
// bound on the calling thread's current GL context. It owns an ImGui context only to hold
// that backend and the font texture whose white pixel untextured shapes sample; no ImGui
// window or widget is used. GUI thread only; the GL context must stay current.
class Renderer {
public:
    // Starts the backend on the current GL context (OpenGL 3.3 core or later).
    static std::expected<std::unique_ptr<Renderer>, RenderError> create();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    Tessellator& tessellator() { return tessellator_; }

    // Tessellates `lists` in order and draws them over a viewport of `viewport_px`.
    void render(std::span<const ShapeList* const> lists, Vec2 viewport_px, float pixels_per_point);
    // Draws what the tessellator made last.
    void render(ImDrawData& data);

private:
    struct Backend;
    explicit Renderer(std::unique_ptr<Backend> backend);

    std::unique_ptr<Backend> backend_;
    Tessellator tessellator_;
};

}  // namespace velmora::gui
