#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

class Context;

// The shapes of one layer in paint order, recorded for one pass. Tests and views read it
// back to check what was painted; the tessellator turns it into one ImGui draw list.
class ShapeList {
public:
    const std::vector<ClippedShape>& shapes() const { return shapes_; }
    std::size_t size() const { return shapes_.size(); }
    bool empty() const { return shapes_.empty(); }
    const ClippedShape& operator[](std::size_t i) const { return shapes_[i]; }
    void clear() { shapes_.clear(); }

    std::size_t add(Rect clip, Shape shape);
    // The same with the shape's visual bounds already measured.
    std::size_t add(Rect clip, Shape&& shape, Rect bounds);
    // Builds the shape in place (the painter's path for a shape of known type).
    template <class T>
    std::size_t emplace(Rect clip, T&& shape, Rect bounds) {
        using Kind = std::remove_cvref_t<T>;
        shapes_.emplace_back(clip, std::in_place_type<Kind>, Kind(std::forward<T>(shape)), bounds);
        return shapes_.size() - 1;
    }
    // Replaces the shape at `index` (a placeholder); an index past the end is ignored.
    void set(std::size_t index, Shape shape);
    // Moves the buffers of the mesh at `index` out, leaving nothing to draw there, so that a
    // painter can fill them again next frame without allocating; none when it is no mesh.
    std::optional<MeshShape> take_mesh(std::size_t index);

private:
    std::vector<ClippedShape> shapes_;
};

// A reserved position in a shape list, filled later without changing paint order (the
// shadow behind a panel whose size is known only after its contents are laid out).
struct ShapeSlot {
    std::size_t index = 0;
};

// Adds shapes to one layer's shape list. A painter is a small value: a clipped copy or a
// copy with another opacity paints into the same list. Every colour it adds is scaled by
// its opacity; shapes with non-finite coordinates or nothing visible are dropped.
class Painter {
public:
    Painter(ShapeList& list, Rect clip);

    ShapeList& list() const { return *list_; }
    Rect clip() const { return clip_; }
    float opacity() const { return opacity_; }
    // The clip rectangle intersected with `clip`.
    Painter with_clip(Rect clip) const;
    void set_clip(Rect clip) { clip_ = clip; }
    // Sets the opacity factor (clamped to 0..1; NaN ignored).
    void set_opacity(float opacity);
    // Multiplies the opacity factor (a fading region inside a fading region).
    void multiply_opacity(float factor);
    // False when nothing this painter adds can be seen (empty clip or opacity 0).
    bool is_visible() const;

    // Adds a shape as given, with the opacity applied to its colours.
    void add(Shape shape);
    ShapeSlot add_placeholder();
    // Fills a placeholder; the opacity in force now applies.
    void set(ShapeSlot slot, Shape shape);

    void rect(Rect rect, CornerRadii radii, Color32 fill, Stroke stroke = {},
              StrokeKind kind = StrokeKind::inside);
    void rect_filled(Rect rect, CornerRadii radii, Color32 fill);
    void rect_stroke(Rect rect, CornerRadii radii, Stroke stroke, StrokeKind kind = StrokeKind::inside);
    void line(Vec2 from, Vec2 to, Stroke stroke);
    void circle(Vec2 centre, float radius, Color32 fill, Stroke stroke = {});
    void circle_filled(Vec2 centre, float radius, Color32 fill);
    void circle_stroke(Vec2 centre, float radius, Stroke stroke);
    void path(std::span<const Vec2> points, bool closed, Color32 fill, Stroke stroke);
    void cubic_bezier(const std::array<Vec2, 4>& points, bool closed, Color32 fill, Stroke stroke);
    void quadratic_bezier(const std::array<Vec2, 3>& points, bool closed, Color32 fill, Stroke stroke);
    void mesh(MeshShape mesh);
    void shadow(Rect rect, CornerRadii radii, Vec2 offset, float blur, float spread, Color32 colour);
    void text(Vec2 origin, std::shared_ptr<const GalleyGlyphs> glyphs);

private:
    Shape prepared(Shape shape) const;
    // add() for a shape whose type is known here: no variant visits on the way in.
    template <class T>
    void push(T shape);

    ShapeList* list_;
    Rect clip_;
    float opacity_ = 1.0f;
};

// The shape lists of every layer of the pass in progress, kept by the context and
// emptied at the start of each pass.
class PaintLayers : public ContextExtension {
public:
    // The list of `layer`, created empty on first use.
    ShapeList& list(LayerId layer);
    const ShapeList* find(LayerId layer) const;
    // Moves a layer to the top of its order group (an area brought to the front).
    void raise(LayerId layer);
    // Lists by order, then by first use (or raise) within an order.
    std::vector<const ShapeList*> in_paint_order() const;
    // The same into `out`, reusing its storage: a warm frame allocates nothing here.
    void in_paint_order(std::vector<const ShapeList*>& out) const;
    std::vector<LayerId> layers_in_paint_order() const;
    void clear();

    void begin_pass(Context&) override { clear(); }

private:
    struct Entry {
        LayerId layer;
        std::uint64_t sequence = 0;
        std::unique_ptr<ShapeList> shapes;
    };
    const std::vector<const Entry*>& sorted() const;

    std::vector<Entry> entries_;
    std::uint64_t next_sequence_ = 0;
    mutable std::vector<const Entry*> sorted_;
};

// The context's paint layers.
PaintLayers& paint_layers(Context& ctx);

// Every recorded shape of `kind` over all layers, in paint order (for tests and checks
// of what a view painted).
std::vector<const ClippedShape*> recorded_shapes(const PaintLayers& layers, ShapeKind kind);

}  // namespace velmora::gui
