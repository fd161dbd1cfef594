/*
 * Places widgets inside a rectangle by moving a cursor along the layout's main direction. An
 * allocation runs through place, which works out the rectangle, then advance, which moves the
 * cursor past it and grows min_rect_, and then interact, which hands it to the context's
 * interaction state. A child Ui copies its parent's style, painter, spacing and enabled flag but
 * keeps its own cursor. The parent learns what a child used only when the child is committed, so a
 * caller that makes a child must run its body first and commit it afterwards.
 */
#include "velmora/gui/ui.hpp"

#include <algorithm>

#include "velmora/gui/context.hpp"

namespace velmora::gui {
namespace {

// Gives the item's lower coordinate within lo..hi. For 0..100 and size 20 the results are 0, 40
// and 80. An item larger than the range sticks out at the far end, at both ends or at the near end
// respectively.
float aligned(Align a, float lo, float hi, float size) {
    switch (a) {
        case Align::min: return lo;
        case Align::center: return (lo + hi) * 0.5f - size * 0.5f;
        case Align::max: return hi - size;
    }
    return lo;
}

}  // namespace

Ui::Ui(Context& ctx, WidgetId id, Rect max_rect, LayerId layer)
    : ctx_(&ctx),
      id_(id),
      layer_(layer),
      style_(gui::style(ctx)),
      painter_(paint_layers(ctx).list(layer), max_rect),
      max_rect_(max_rect),
      item_spacing_(style_->spacing.item_spacing) {
    (void)interaction(ctx);
    reset_cursor();
}

// Style, painter, spacing and enabled state are taken as they stand now, so a later change to the
// parent does not reach a child that already exists.
Ui::Ui(const Ui& parent, WidgetId id, Rect max_rect, Layout layout)
    : ctx_(parent.ctx_),
      parent_(&parent),
      id_(id),
      layer_(parent.layer_),
      style_(parent.style_),
      painter_(parent.painter_),
      enabled_(parent.enabled_),
      layout_(layout),
      max_rect_(max_rect),
      item_spacing_(parent.item_spacing_) {
    // Needs layout_ and max_rect_ already set, since the starting corner comes from both.
    reset_cursor();
}

void Ui::reset_cursor() {
    switch (layout_.main) {
        case Direction::top_down:
        case Direction::left_to_right: cursor_ = max_rect_.min; break;
        case Direction::bottom_up: cursor_ = {max_rect_.min.x, max_rect_.max.y}; break;
        case Direction::right_to_left: cursor_ = {max_rect_.max.x, max_rect_.min.y}; break;
    }
    // A zero-size rectangle at the start, so a Ui without items reports no extent and the first
    // union grows from the cursor.
    min_rect_ = {cursor_, cursor_};
    first_item_ = true;
    row_first_ = true;
    row_extent_ = 0.0f;
}

// The id depends on how many automatic ids this Ui gave out before, so a widget that appears only
// sometimes shifts the ids of those after it. Such widgets need explicit ids to keep their state.
WidgetId Ui::next_auto_id() { return id_.with(std::uint64_t{auto_ids_++}); }

void Ui::set_style(std::shared_ptr<const Style> style) {
    if (!style) return;
    // Compared before style_ is replaced: spacing that still equals the old style's follows the
    // new style, while a differing override is kept.
    const bool spacing_was_style = item_spacing_ == style_->spacing.item_spacing;
    style_ = std::move(style);
    if (spacing_was_style) item_spacing_ = style_->spacing.item_spacing;
}

void Ui::disable() {
    // Without this return a second call would fade the painter again, for example 0.5 to 0.25.
    if (!enabled_) return;
    enabled_ = false;
    painter_.multiply_opacity(style_->visuals.disabled_opacity);
}

// Restores the saved painter whole, which undoes the fade and any other painter change made in the
// body. The cursor is not restored, so the body's items keep their space.
void Ui::disabled_scope(const std::function<void(Ui&)>& body) {
    const bool was_enabled = enabled_;
    const Painter was_painter = painter_;
    disable();
    body(*this);
    enabled_ = was_enabled;
    painter_ = was_painter;
}

// Takes off the gap that place will put before the next item. With max_rect_ spanning y 0 to 100,
// the cursor at 30 and a spacing of 4, top_down leaves 66. The cross size is the whole of
// max_rect_, even in later wrapped rows.
Vec2 Ui::available_size() const {
    const Vec2 sp = first_item_ ? Vec2{} : item_spacing_;
    switch (layout_.main) {
        case Direction::top_down: return {max_rect_.width(), std::max(0.0f, max_rect_.max.y - cursor_.y - sp.y)};
        case Direction::bottom_up: return {max_rect_.width(), std::max(0.0f, cursor_.y - sp.y - max_rect_.min.y)};
        case Direction::left_to_right:
            return {std::max(0.0f, max_rect_.max.x - cursor_.x - sp.x), max_rect_.height()};
        case Direction::right_to_left:
            return {std::max(0.0f, cursor_.x - sp.x - max_rect_.min.x), max_rect_.height()};
    }
    return {};
}

// Leaves first_item_ alone, so space added before the first item brings no item spacing with it,
// while between items it comes on top of that spacing.
void Ui::add_space(float amount) {
    switch (layout_.main) {
        case Direction::top_down: cursor_.y += amount; break;
        case Direction::bottom_up: cursor_.y -= amount; break;
        case Direction::left_to_right: cursor_.x += amount; break;
        case Direction::right_to_left: cursor_.x -= amount; break;
    }
    min_rect_ = min_rect_.union_with({cursor_, cursor_});
}

// Grows away from the edge where the layout starts, which is the right edge for right_to_left.
// max_rect_ is widened as well so that it can hold the minimum.
void Ui::set_min_width(float w) {
    if (layout_.main == Direction::right_to_left) {
        min_rect_.min.x = std::min(min_rect_.min.x, min_rect_.max.x - w);
        max_rect_.min.x = std::min(max_rect_.min.x, max_rect_.max.x - w);
    } else {
        min_rect_.max.x = std::max(min_rect_.max.x, min_rect_.min.x + w);
        max_rect_.max.x = std::max(max_rect_.max.x, max_rect_.min.x + w);
    }
}

void Ui::set_min_height(float h) {
    if (layout_.main == Direction::bottom_up) {
        min_rect_.min.y = std::min(min_rect_.min.y, min_rect_.max.y - h);
        max_rect_.min.y = std::min(max_rect_.min.y, max_rect_.max.y - h);
    } else {
        min_rect_.max.y = std::max(min_rect_.max.y, min_rect_.min.y + h);
        max_rect_.max.y = std::max(max_rect_.max.y, max_rect_.min.y + h);
    }
}

// Can only narrow max_rect_; a larger value has no effect, and min_rect_ keeps what is already
// used.
void Ui::set_max_width(float w) {
    if (layout_.main == Direction::right_to_left)
        max_rect_.min.x = std::max(max_rect_.min.x, max_rect_.max.x - w);
    else
        max_rect_.max.x = std::min(max_rect_.max.x, max_rect_.min.x + w);
}

void Ui::set_max_height(float h) {
    if (layout_.main == Direction::bottom_up)
        max_rect_.min.y = std::max(max_rect_.min.y, max_rect_.max.y - h);
    else
        max_rect_.max.y = std::min(max_rect_.max.y, max_rect_.min.y + h);
}

// Leaves the bookkeeping to advance, except that a wrap moves the cursor here, so each call should
// be followed by advance.
Rect Ui::place(Vec2 s, bool justify) {
    const Vec2 sp = first_item_ ? Vec2{} : item_spacing_;
    const Layout& l = layout_;
    if (l.horizontal()) {
        if (justify) s.y = std::max(s.y, max_rect_.height());
        float x = l.main == Direction::left_to_right ? cursor_.x + sp.x : cursor_.x - sp.x - s.x;
        float y = aligned(l.cross, max_rect_.min.y, max_rect_.max.y, s.y);
        if (l.wrap && l.main == Direction::left_to_right) {
            // The row_first_ test keeps an oversized first item from leaving an empty row above
            // it. With the right edge at 100, the cursor at 80, spacing 8 and width 30, the item
            // would end at 118 and so starts a new row.
            if (!row_first_ && x + s.x > max_rect_.max.x) {
                cursor_ = {max_rect_.min.x, cursor_.y + row_extent_ + item_spacing_.y};
                row_extent_ = 0.0f;
                x = cursor_.x;
            }
            // Wrapped rows sit at the cursor, as aligning against the full height would put them
            // all at the same y.
            y = cursor_.y;
        }
        return Rect::from_min_size({x, y}, s);
    }
    if (justify) s.x = std::max(s.x, max_rect_.width());
    const float x = aligned(l.cross, max_rect_.min.x, max_rect_.max.x, s.x);
    const float y = l.main == Direction::top_down ? cursor_.y + sp.y : cursor_.y - sp.y - s.y;
    return Rect::from_min_size({x, y}, s);
}

// Stops at the item's far edge without the gap, which the next place adds, so no spacing trails
// the last item. row_extent_ keeps the tallest height in the row for the next wrap.
void Ui::advance(Rect item) {
    switch (layout_.main) {
        case Direction::top_down: cursor_.y = item.max.y; break;
        case Direction::bottom_up: cursor_.y = item.min.y; break;
        case Direction::left_to_right: cursor_.x = item.max.x; break;
        case Direction::right_to_left: cursor_.x = item.min.x; break;
    }
    row_extent_ = std::max(row_extent_, item.height());
    first_item_ = false;
    row_first_ = false;
    min_rect_ = min_rect_.union_with(item);
}

Rect Ui::allocate_exact_space(Vec2 size) {
    const Rect r = place(size, false);
    advance(r);
    return r;
}

// May return more than was asked for: with cross_justify the item is stretched across the layout,
// but never shrunk.
Rect Ui::allocate_space(Vec2 size) {
    const Rect r = place(size, layout_.cross_justify);
    advance(r);
    return r;
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense, WidgetId id) {
    const Rect r = allocate_exact_space(size);
    return interact(r, id.is_none() ? next_auto_id() : id, sense);
}

Response Ui::allocate_response(Vec2 size, Sense sense, WidgetId id) {
    const Rect r = allocate_space(size);
    return interact(r, id.is_none() ? next_auto_id() : id, sense);
}

// Counts the rectangle as used but does not move the cursor, so the next placed item can overlap
// it.
Response Ui::allocate_rect(Rect rect, Sense sense, WidgetId id) {
    min_rect_ = min_rect_.union_with(rect);
    return interact(rect, id.is_none() ? next_auto_id() : id, sense);
}

Response Ui::interact(Rect rect, WidgetId id, Sense sense) {
    return interaction(*ctx_).interact(*ctx_, id, rect, painter_.clip(), layer_, sense, enabled_);
}

// Offers the child what is left after the cursor and the gap. The parent's cursor stays put until
// the child is committed.
Ui Ui::child_at_cursor(std::string_view key, Layout layout) {
    const Vec2 sp = first_item_ ? Vec2{} : item_spacing_;
    Rect r = max_rect_;
    switch (layout_.main) {
        case Direction::top_down: r.min.y = cursor_.y + sp.y; break;
        case Direction::bottom_up: r.max.y = cursor_.y - sp.y; break;
        case Direction::left_to_right: r.min.x = cursor_.x + sp.x; break;
        case Direction::right_to_left: r.max.x = cursor_.x - sp.x; break;
    }
    // In a wrapping layout the child starts at the current row, not at the top of the parent.
    if (layout_.wrap) r.min.y = cursor_.y;
    return Ui(*this, key.empty() ? next_auto_id() : make_id(key), r, layout);
}

Ui Ui::child_in_rect(std::string_view key, Rect max_rect, Layout layout) {
    return Ui(*this, key.empty() ? next_auto_id() : make_id(key), max_rect, layout);
}

// Continues at the parent's cursor, but the child counts as having no items, so its first one gets
// no spacing before it.
Ui Ui::child_same_placement(std::string_view key) {
    Ui child(*this, key.empty() ? next_auto_id() : make_id(key), max_rect_, layout_);
    child.cursor_ = cursor_;
    child.min_rect_ = {cursor_, cursor_};
    return child;
}

// Even an empty child counts as an item here, so the next one gets spacing.
void Ui::commit_child(const Ui& child) { advance(child.min_rect()); }

Response Ui::with_layout(Layout layout, const std::function<void(Ui&)>& body) {
    Ui child = child_at_cursor({}, layout);
    body(child);
    commit_child(child);
    return interact(child.min_rect(), child.id(), Sense::hover());
}

Response Ui::scope(const std::function<void(Ui&)>& body) { return with_layout(layout_, body); }
Response Ui::horizontal(const std::function<void(Ui&)>& body) { return with_layout(Layout::left_to_right(), body); }
Response Ui::vertical(const std::function<void(Ui&)>& body) { return with_layout(Layout::top_down(), body); }

// The order sets the priority: a disabled or passive widget never looks active, pressing beats
// hovering, and keyboard focus shares the hovered look.
const WidgetVisuals& Ui::widget_visuals(const Response& r) const {
    const WidgetLooks& w = style_->visuals.widgets;
    if (!r.enabled || !r.sense.interactive()) return w.noninteractive;
    if (r.pressed || r.dragged) return w.active;
    if (r.hovered || r.has_focus) return w.hovered;
    return w.inactive;
}

}  // namespace velmora::gui
