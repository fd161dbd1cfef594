/*
 * Records shapes to be drawn later. A Painter cleans each shape, applies its opacity, drops what
 * cannot be seen inside its clip and appends the rest, with bounds, to a ShapeList that it points
 * to but does not own. A placeholder reserves a position in that list, so a background can be
 * filled in once the shapes above it are known. PaintLayers keeps one list per layer, hands them
 * out in paint order and empties them for the next pass.
 */
#include "velmora/gui/painter.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/context.hpp"

#include "shape_bounds.hpp"

namespace velmora::gui {
namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 p) { return p.is_finite(); }
bool finite(const Rect& r) { return r.is_finite(); }

template <class Range>
bool all_finite(const Range& points) {
    return std::all_of(std::begin(points), std::end(points), [](Vec2 p) { return p.is_finite(); });
}

// The negated comparison also catches NaN, which fails every comparison. A width that is not
// positive or not finite turns the stroke into a default one.
Stroke sanitised(Stroke s) {
    if (!(s.width > 0.0f) || !finite(s.width)) s = {};
    return s;
}

// Applies the opacity to every colour of a shape, and reports whether anything of it
// can still be seen.
struct WithOpacity {
    // Painter's setters keep this within 0 to 1. At exactly 1 colours pass through unscaled.
    float opacity;

    Color32 c(Color32 v) const { return opacity == 1.0f ? v : v.scaled(opacity); }
    Stroke s(Stroke v) const { return {v.width, c(v.colour)}; }

    bool operator()(NoShape&) const { return false; }
    bool operator()(RectShape& v) const {
        // Non-finite or empty rectangles go first, so that the corner radii are fitted only to a
        // usable rectangle.
        if (!finite(v.rect) || !v.rect.is_positive()) return false;
        v.corners = clamp_corners(v.corners, v.rect);
        v.fill = c(v.fill);
        v.stroke = s(sanitised(v.stroke));
        // Either part is enough: a transparent fill with a visible stroke still counts.
        return v.fill.a > 0 || v.stroke.is_visible();
    }
    bool operator()(LineShape& v) const {
        v.stroke = s(sanitised(v.stroke));
        return finite(v.from) && finite(v.to) && v.stroke.is_visible();
    }
    bool operator()(CircleShape& v) const {
        if (!finite(v.centre) || !finite(v.radius) || !(v.radius > 0.0f)) return false;
        v.fill = c(v.fill);
        v.stroke = s(sanitised(v.stroke));
        return v.fill.a > 0 || v.stroke.is_visible();
    }
    template <class Curve>
    bool curve(Curve& v) const {
        if (!all_finite(v.points)) return false;
        // An open curve has no inside to fill. Clearing the colour also keeps a leftover fill from
        // making a strokeless open curve count as visible.
        v.fill = v.closed ? c(v.fill) : Color32{};
        v.stroke = s(sanitised(v.stroke));
        return v.fill.a > 0 || v.stroke.is_visible();
    }
    // The count is checked first because a single point forms no segment.
    bool operator()(PathShape& v) const { return v.points.size() >= 2 && curve(v); }
    bool operator()(CubicBezierShape& v) const { return curve(v); }
    bool operator()(QuadraticBezierShape& v) const { return curve(v); }
    bool operator()(MeshShape& v) const {
        if (v.indices.size() < 3 || v.vertices.empty()) return false;
        // Branch-free passes: meshes of hundreds of thousands of vertices come through here.
        bool all_finite_positions = true;
        for (const Vertex& x : v.vertices) all_finite_positions &= std::isfinite(x.pos.x) & std::isfinite(x.pos.y);
        if (!all_finite_positions) return false;
        if (opacity != 1.0f) {
            for (Vertex& x : v.vertices) x.colour = c(x.colour);
        }
        std::uint32_t highest = 0;
        for (const std::uint32_t i : v.indices) highest = std::max(highest, i);
        // The highest index decides for all of them: with 4 vertices, 3 is accepted and 4 drops
        // the whole mesh.
        if (highest >= v.vertices.size()) return false;
        // Indices that do not complete a triangle are cut off, so 8 become 6. At least one
        // triangle is left because fewer than 3 were refused above.
        v.indices.resize(v.indices.size() / 3 * 3);
        return true;
    }
    bool operator()(ShadowShape& v) const {
        if (!finite(v.rect) || !finite(v.offset) || !finite(v.blur) || !finite(v.spread)) return false;
        if (!v.rect.is_positive()) return false;
        // A negative blur counts as none, whereas a non-finite one has already dropped the shadow.
        v.blur = std::max(v.blur, 0.0f);
        v.corners = clamp_corners(v.corners, v.rect);
        v.colour = c(v.colour);
        return v.colour.a > 0;
    }
    bool operator()(TextShape& v) const {
        if (!v.glyphs || v.glyphs->quads.empty() || !finite(v.origin)) return false;
        // The glyphs are shared and const, so they cannot be recoloured. The factors are
        // multiplied in the shape instead: its own 0.5 under a painter at 0.5 gives 0.25.
        v.opacity = std::clamp(v.opacity, 0.0f, 1.0f) * opacity;
        return v.opacity > 0.0f;
    }
};

}  // namespace

std::size_t ShapeList::add(Rect clip, Shape shape) {
    // The bounds have to be measured before the shape is moved from.
    const Rect bounds = visual_bounds(shape);
    return add(clip, std::move(shape), bounds);
}

std::size_t ShapeList::add(Rect clip, Shape&& shape, Rect bounds) {
    shapes_.emplace_back(clip, std::move(shape), bounds);
    return shapes_.size() - 1;
}

// Replaces the shape and its bounds together so that they keep matching, while the clip recorded
// at the time of adding stays. An index past the end is ignored.
void ShapeList::set(std::size_t index, Shape shape) {
    if (index >= shapes_.size()) return;
    shapes_[index].bounds = visual_bounds(shape);
    shapes_[index].shape = std::move(shape);
}

std::optional<MeshShape> ShapeList::take_mesh(std::size_t index) {
    if (index >= shapes_.size()) return std::nullopt;
    MeshShape* mesh = std::get_if<MeshShape>(&shapes_[index].shape);
    if (mesh == nullptr) return std::nullopt;
    MeshShape out = std::move(*mesh);
    // The entry is blanked and not erased, because erasing would shift the indices that slots
    // refer to. Empty bounds go with the empty shape.
    shapes_[index].shape = NoShape{};
    shapes_[index].bounds = Rect::nothing();
    return out;
}

Painter::Painter(ShapeList& list, Rect clip) : list_(&list), clip_(clip) {}

// The copy paints into the same list. Intersecting means that a nested clip can narrow the area
// but never widen it.
Painter Painter::with_clip(Rect clip) const {
    Painter p = *this;
    p.clip_ = clip_.intersect(clip);
    return p;
}

// NaN is ignored because clamping would let it through into later colour calculations.
void Painter::set_opacity(float opacity) {
    if (!std::isnan(opacity)) opacity_ = std::clamp(opacity, 0.0f, 1.0f);
}

// The factor is clamped as well, so this can only lower the opacity: 0.5 times 0.5 gives 0.25, and
// a factor of 2 counts as 1.
void Painter::multiply_opacity(float factor) {
    if (!std::isnan(factor)) opacity_ *= std::clamp(factor, 0.0f, 1.0f);
}

bool Painter::is_visible() const { return opacity_ > 0.0f && clip_.is_positive(); }

// The visitor changes the parameter in place. A shape with nothing to see becomes NoShape, so
// setting a slot to it blanks the slot.
Shape Painter::prepared(Shape shape) const {
    if (!std::visit(WithOpacity{opacity_}, shape)) return NoShape{};
    return shape;
}

// Cleaning comes before measuring, so the bounds are taken from finite, corrected values. The clip
// test follows because it needs those bounds.
void Painter::add(Shape shape) {
    if (!is_visible()) return;
    if (!std::visit(WithOpacity{opacity_}, shape)) return;
    const Rect bounds = visual_bounds(shape);
    if (!bounds.intersects(clip_)) return;
    list_->add(clip_, std::move(shape), bounds);
}

// Follows the same steps as add for a type known at compile time, calling the visitors directly
// instead of dispatching through a variant.
template <class T>
void Painter::push(T shape) {
    if (!is_visible()) return;
    if (!WithOpacity{opacity_}(shape)) return;
    const Rect bounds = detail::BoundsOf{}(shape);
    if (!bounds.intersects(clip_)) return;
    list_->emplace(clip_, std::move(shape), bounds);
}

// Added even when the painter is invisible, so the returned slot always refers to a real entry.
ShapeSlot Painter::add_placeholder() { return {list_->add(clip_, NoShape{}, Rect::nothing())}; }

// The slot must come from the list this painter writes to, since only its index is kept. An
// invisible painter leaves the slot as it was, and there is no test against the clip here.
void Painter::set(ShapeSlot slot, Shape shape) {
    if (!is_visible()) return;
    list_->set(slot.index, prepared(std::move(shape)));
}

void Painter::rect(Rect r, CornerRadii radii, Color32 fill, Stroke stroke, StrokeKind kind) {
    push(RectShape{r, to_corners(radii), fill, stroke, kind});
}

void Painter::rect_filled(Rect r, CornerRadii radii, Color32 fill) { rect(r, radii, fill); }

void Painter::rect_stroke(Rect r, CornerRadii radii, Stroke stroke, StrokeKind kind) {
    rect(r, radii, Color32{}, stroke, kind);
}

void Painter::line(Vec2 from, Vec2 to, Stroke stroke) { push(LineShape{from, to, stroke}); }

void Painter::circle(Vec2 centre, float radius, Color32 fill, Stroke stroke) {
    push(CircleShape{centre, radius, fill, stroke});
}

void Painter::circle_filled(Vec2 centre, float radius, Color32 fill) { circle(centre, radius, fill); }

void Painter::circle_stroke(Vec2 centre, float radius, Stroke stroke) { circle(centre, radius, {}, stroke); }

void Painter::path(std::span<const Vec2> points, bool closed, Color32 fill, Stroke stroke) {
    // push would make the same check, but only after the points had been copied into a new shape.
    if (!is_visible()) return;
    push(PathShape{{points.begin(), points.end()}, closed, fill, stroke});
}

void Painter::cubic_bezier(const std::array<Vec2, 4>& points, bool closed, Color32 fill, Stroke stroke) {
    push(CubicBezierShape{points, closed, fill, stroke});
}

void Painter::quadratic_bezier(const std::array<Vec2, 3>& points, bool closed, Color32 fill, Stroke stroke) {
    push(QuadraticBezierShape{points, closed, fill, stroke});
}

// The checks of WithOpacity and the bounds of BoundsOf in one pass over the vertices:
// meshes of hundreds of thousands of vertices come through here.
void Painter::mesh(MeshShape mesh) {
    if (!is_visible() || mesh.indices.size() < 3 || mesh.vertices.empty()) return;
    bool all_finite_positions = true;
    // Starting inverted lets the first vertex set all four sides. NaN makes min and max
    // unreliable, so the box is not used until the finite check has passed.
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const Vertex& v : mesh.vertices) {
        all_finite_positions &= std::isfinite(v.pos.x) & std::isfinite(v.pos.y);
        left = std::min(left, v.pos.x);
        top = std::min(top, v.pos.y);
        right = std::max(right, v.pos.x);
        bottom = std::max(bottom, v.pos.y);
    }
    if (!all_finite_positions) return;
    std::uint32_t highest = 0;
    for (const std::uint32_t i : mesh.indices) highest = std::max(highest, i);
    if (highest >= mesh.vertices.size()) return;
    const Rect bounds{{left, top}, {right, bottom}};
    // Culling comes before the colour pass, so a mesh outside the clip is dropped without touching
    // its colours.
    if (!bounds.intersects(clip_)) return;
    if (opacity_ != 1.0f) {
        for (Vertex& v : mesh.vertices) v.colour = v.colour.scaled(opacity_);
    }
    mesh.indices.resize(mesh.indices.size() / 3 * 3);
    list_->emplace(clip_, std::move(mesh), bounds);
}

void Painter::shadow(Rect r, CornerRadii radii, Vec2 offset, float blur, float spread, Color32 colour) {
    push(ShadowShape{r, to_corners(radii), offset, blur, spread, colour});
}

void Painter::text(Vec2 origin, std::shared_ptr<const GalleyGlyphs> glyphs) {
    // The 1.0 is the text's own opacity, which push then multiplies by the painter's.
    push(TextShape{origin, std::move(glyphs), 1.0f});
}

// Finds the layer's list or creates it. A new layer takes the next sequence number and so lies
// above the existing ones of the same order. Each list has its own allocation, so the returned
// reference survives entries_ growing, but not a clear that finds the list empty.
ShapeList& PaintLayers::list(LayerId layer) {
    for (Entry& e : entries_)
        if (e.layer == layer) return *e.shapes;
    entries_.push_back({layer, next_sequence_++, std::make_unique<ShapeList>()});
    return *entries_.back().shapes;
}

const ShapeList* PaintLayers::find(LayerId layer) const {
    for (const Entry& e : entries_)
        if (e.layer == layer) return e.shapes.get();
    return nullptr;
}

// The first call makes sure that the layer exists. The fresh sequence number then puts it on top
// of its own order, without lifting it over layers of a higher order.
void PaintLayers::raise(LayerId layer) {
    list(layer);
    for (Entry& e : entries_)
        if (e.layer == layer) e.sequence = next_sequence_++;
}

// Refills a buffer shared by all callers, so the result holds only until the next call or a change
// to entries_. Order decides first and sequence second; sequence numbers are handed out once each,
// so no tie depends on the sort being stable.
const std::vector<const PaintLayers::Entry*>& PaintLayers::sorted() const {
    sorted_.clear();
    for (const Entry& e : entries_) sorted_.push_back(&e);
    std::sort(sorted_.begin(), sorted_.end(), [](const Entry* a, const Entry* b) {
        return a->layer.order != b->layer.order ? a->layer.order < b->layer.order : a->sequence < b->sequence;
    });
    return sorted_;
}

std::vector<LayerId> PaintLayers::layers_in_paint_order() const {
    std::vector<LayerId> out;
    for (const Entry* e : sorted()) out.push_back(e->layer);
    return out;
}

// Reuses the storage of the caller's vector, which suits a call repeated every frame.
void PaintLayers::in_paint_order(std::vector<const ShapeList*>& out) const {
    out.clear();
    for (const Entry* e : sorted()) out.push_back(e->shapes.get());
}

std::vector<const ShapeList*> PaintLayers::in_paint_order() const {
    std::vector<const ShapeList*> out;
    in_paint_order(out);
    return out;
}

void PaintLayers::clear() {
    // A layer that painted nothing in the last pass is forgotten, so areas that come and go
    // do not pile up; the others keep their place and their list's storage.
    std::erase_if(entries_, [](const Entry& e) { return e.shapes->empty(); });
    // Must follow the erase step: if the lists were emptied first, every layer would look
    // unpainted and be forgotten.
    for (Entry& e : entries_) e.shapes->clear();
}

PaintLayers& paint_layers(Context& ctx) { return ctx.extension<PaintLayers>(); }

// Collects matches layer by layer in paint order. The pointers lead into the lists themselves, so
// adding shapes or clearing the layers can leave them dangling. A mesh removed by take_mesh no
// longer matches, as its entry is now a NoShape.
std::vector<const ClippedShape*> recorded_shapes(const PaintLayers& layers, ShapeKind kind) {
    std::vector<const ClippedShape*> out;
    for (const ShapeList* list : layers.in_paint_order())
        for (const ClippedShape& s : list->shapes())
            if (kind_of(s.shape) == kind) out.push_back(&s);
    return out;
}

}  // namespace velmora::gui
