#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "velmora/gui/painter.hpp"

struct ImDrawData;
struct ImDrawList;

namespace velmora::gui {

struct TessellationStats {
    std::size_t vertices = 0;
    std::size_t indices = 0;
    std::size_t draw_commands = 0;
};

// Turns shape lists into Dear ImGui draw lists, one per shape list and in the same order,
// with ImGui's anti-aliased paths. Coordinates are scaled by the pixels per point, so the
// draw lists are in physical pixels and the fringe stays one pixel wide at every scale.
// Premultiplied colours become the straight alpha that ImGui's OpenGL 3 backend blends
// with here and nowhere else. No GL context is needed: the draw lists are plain memory.
class Tessellator {
public:
    Tessellator();
    ~Tessellator();
    Tessellator(const Tessellator&) = delete;
    Tessellator& operator=(const Tessellator&) = delete;

    // The texture untextured shapes sample and the texture coordinate of one of its white
    // pixels; the renderer sets its font texture here. Texture 0 of a mesh means this one.
    void set_white_texture(TextureId texture, Vec2 white_uv);

    // Tessellates `lists` for a viewport of `viewport_px` physical pixels. The result
    // refers to draw lists owned by the tessellator and stays valid until the next call.
    ImDrawData& tessellate(std::span<const ShapeList* const> lists, Vec2 viewport_px, float pixels_per_point);
    // Tessellates one list (tests and benchmarks).
    ImDrawData& tessellate(const ShapeList& list, Vec2 viewport_px, float pixels_per_point);

    // Counts over the last result.
    TessellationStats stats() const;
    // The draw list made from lists[i] in the last call (empty lists included).
    ImDrawList& draw_list(std::size_t i);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The straight-alpha 32-bit colour ImGui's draw lists carry (IM_COL32 byte order).
std::uint32_t straight_colour(Color32 c);

}  // namespace velmora::gui
