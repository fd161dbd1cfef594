/*
 * Shows floating areas and modals, and keeps track of which of them covered what. Area::show
 * places its content using the size measured in an earlier pass, runs the body, stores the new
 * size and records the rectangle with Areas. Areas collects these records during a pass and, in
 * end_pass, turns them into the previous set that hit tests and modal queries read, so the answers
 * lag by one pass. show_modal puts a backdrop and a centred Area on one layer and confines
 * keyboard focus to it.
 */
#include "velmora/gui/area.hpp"

#include <algorithm>

#include "velmora/gui/context.hpp"

namespace velmora::gui {
namespace {

Rect viewport_rect(const Context& ctx) {
    return ctx.viewport().content_rect.value_or(Rect::from_min_size({}, {1024.0f, 768.0f}));
}

// Shifts a rectangle of `size` at `min` inside `bounds` (its top left wins when too big).
Vec2 constrained(Vec2 min, Vec2 size, Rect bounds) {
    // With bounds from 0 to 100, a size of 30 at 90 moves to 70. A size of 150 gives -50 first,
    // which the outer max lifts back to 0.
    min.x = std::max(std::min(min.x, bounds.max.x - size.x), bounds.min.x);
    min.y = std::max(std::min(min.y, bounds.max.y - size.y), bounds.min.y);
    return min;
}

}  // namespace

Area& Area::fixed_pos(Vec2 pos) {
    pos_ = pos;
    // A fixed position and a centre offset exclude each other, so the later call wins.
    centre_offset_.reset();
    return *this;
}

Area& Area::centred(Vec2 offset) {
    centre_offset_ = offset;
    pos_.reset();
    return *this;
}

AreaResponse Area::show(Context& ctx, const std::function<void(Ui&)>& body) const {
    const std::optional<AreaState> stored = ctx.memory().get<AreaState>(id_);
    // With no stored state the size is unknown, so this pass only measures.
    const bool sizing = !stored.has_value();
    const Vec2 size = stored ? stored->size : Vec2{};
    const Rect view = viewport_rect(ctx);
    Vec2 min = pos_.value_or(Vec2{});
    // In a 1024 by 768 view, a stored size of 200 by 100 with no offset starts at (412, 334).
    if (centre_offset_) min = view.center() + *centre_offset_ - size * 0.5f;
    if (constrain_) min = constrained(min, size, view);

    Ui ui(ctx, id_, Rect::from_min_size(min, {max_width_, 100000.0f}), layer());
    const bool was_sizing = ctx.sizing_pass();
    if (sizing) {
        // The content would sit in the wrong place with its size still unknown, so it is laid out
        // without being seen.
        ui.painter().set_opacity(0.0f);
        ctx.set_sizing_pass(true);
    }
    body(ui);
    // The earlier flag is put back, not plain false, because this area may be nested in another
    // one being sized.
    if (sizing) ctx.set_sizing_pass(was_sizing);
    const Rect used = ui.min_rect();
    // Measured from the area's own origin, so space before the first widget counts towards the
    // size.
    const Vec2 measured = used.is_empty() ? Vec2{} : used.max - min;
    ctx.memory().insert(id_, AreaState{measured, min});

    AreaResponse out;
    out.layer = layer();
    out.sizing_pass = sizing;
    const Rect rect = Rect::from_min_size(min, measured);
    out.response = ui.interact(rect, id_.with("area"), Sense::hover());
    areas(ctx).record({layer(), rect, modal_});
    return out;
}

bool Areas::shown_previous_pass(WidgetId area) const {
    return std::any_of(previous_.begin(), previous_.end(), [&](const Shown& s) { return s.layer.area == area; });
}

std::optional<Rect> Areas::previous_rect(WidgetId area) const {
    // The first record under an id answers; for a modal that is the backdrop's, since show_modal
    // records it before the area.
    for (const Shown& s : previous_)
        if (s.layer.area == area) return s.rect;
    return std::nullopt;
}

std::optional<LayerId> Areas::layer_under(Context&, Vec2 p) const {
    std::optional<LayerId> best;
    std::ptrdiff_t best_rank = -1;
    for (const Shown& s : previous_) {
        if (!s.rect.contains(p)) continue;
        const auto it = std::find(previous_order_.begin(), previous_order_.end(), s.layer);
        // A layer missing from the order gets the index past the end and so ranks above the listed
        // ones.
        const std::ptrdiff_t rank = it - previous_order_.begin();
        if (rank > best_rank) {
            best_rank = rank;
            best = s.layer;
        }
    }
    return best;
}

bool Areas::at_or_above_topmost_modal(LayerId layer) const {
    if (!topmost_modal_) return true;
    const auto modal = std::find(previous_order_.begin(), previous_order_.end(), *topmost_modal_);
    const auto at = std::find(previous_order_.begin(), previous_order_.end(), layer);
    // A layer that was not in the last paint order has no position yet, so only its order value
    // decides, and an equal value counts as below.
    if (at == previous_order_.end()) return layer.order > topmost_modal_->order;
    return at >= modal;
}

void Areas::end_pass(Context& ctx, bool) {
    // The order is taken first because the modal search below ranks layers by it.
    paint_layers(ctx).layers_in_paint_order().swap(previous_order_);
    topmost_modal_.reset();
    std::ptrdiff_t best_rank = -1;
    for (const Shown& s : current_) {
        if (!s.modal) continue;
        const auto it = std::find(previous_order_.begin(), previous_order_.end(), s.layer);
        const std::ptrdiff_t rank = it - previous_order_.begin();
        if (rank > best_rank) {
            best_rank = rank;
            topmost_modal_ = s.layer;
        }
    }
    // This pass's records become the previous set, and the old ones are dropped with the clear.
    previous_.swap(current_);
    current_.clear();
}

Areas& areas(Context& ctx) {
    (void)paint_layers(ctx);
    return ctx.extension<Areas>();
}

void move_to_top(Context& ctx, LayerId layer) { paint_layers(ctx).raise(layer); }

std::optional<LayerId> layer_under_point(Context& ctx, Vec2 p) { return areas(ctx).layer_under(ctx, p); }

bool is_topmost_modal(Context& ctx, WidgetId id) {
    const std::optional<LayerId> top = areas(ctx).topmost_modal();
    return top && top->area == id;
}

ModalResponse show_modal(Context& ctx, WidgetId id, const std::function<void(Ui&)>& body, Vec2 offset,
                         const std::function<void(Painter&, Rect)>& paint_backdrop) {
    ModalResponse out;
    const LayerId layer{layer_order::kModal, id};
    Areas& all = areas(ctx);
    // Taken from the last finished pass, so a modal shown for the first time is not topmost yet.
    out.topmost = is_topmost_modal(ctx, id);
    // Keyboard focus stays on the modal on top and what is painted above it.
    if (out.topmost || !all.topmost_modal()) interaction(ctx).confine_focus_to(layer);
    const Rect view = viewport_rect(ctx);
    // The backdrop interacts before the body: within one layer a later area ranks higher, so the
    // body's widgets win over it.
    Ui backdrop(ctx, id.with("backdrop"), view, layer);
    out.backdrop = backdrop.interact(view, id.with("backdrop"), Sense::clicks());
    if (paint_backdrop) paint_backdrop(backdrop.painter(), view);
    // The backdrop belongs to the modal's layer: every point of the viewport is over it.
    all.record({layer, view, false});
    out.area = Area(id, layer_order::kModal).centred(offset).modal(true).show(ctx, body);
    AccessNode& n = ctx.accessibility().add(id, AccessRole::Dialog);
    n.rect = out.area.response.rect;
    n.state = access_state::kModal;
    return out;
}

}  // namespace velmora::gui
