/*
 * Decides which widget is hovered, pressed, dragged or focused. Widgets call interact as they are
 * laid out, which records their area in current_ and answers from previous_, the areas of the pass
 * before, because the current pass is not complete yet. begin_pass picks the hover winner, starts
 * and ends presses and handles Tab; end_pass handles arrows and Escape, ranks the new areas by
 * layer and order, and swaps them into previous_. The active widget, drag and focus ids live
 * across passes, and a release is cleared only in end_frame.
 */
#include "velmora/gui/interaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/gui/context.hpp"

namespace velmora::gui {
namespace {

bool is_arrow(Key key) {
    return key == Key::ArrowUp || key == Key::ArrowDown || key == Key::ArrowLeft || key == Key::ArrowRight;
}

bool contains_id(const std::vector<WidgetId>& ids, WidgetId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Tab order over a pass's recorded areas: layout order, except that a run of areas laid out
// one after another on one line of one layer goes left to right, whatever direction its row
// was laid out in (a toolbar's right end laid out from the right edge). Two areas are on one
// line when the middle of either lies within the other's height.
template <class Hits>
std::vector<WidgetId> reading_order(const Hits& recorded, std::uint32_t floor_rank) {
    using Hit = typename Hits::value_type;
    // Pointers into the recorded list, which must not change while the order is built.
    std::vector<const Hit*> hits;
    for (const Hit& h : recorded)
        if (h.sense.focus && h.enabled && (h.rank >> 20) >= floor_rank) hits.push_back(&h);
    const auto one_line = [](const Hit* a, const Hit* b) {
        const auto within = [](float y, const Rect& r) { return y >= r.min.y && y <= r.max.y; };
        return (a->rank >> 20) == (b->rank >> 20) &&
               (within(a->rect.center().y, b->rect) || within(b->rect.center().y, a->rect));
    };
    std::vector<WidgetId> order;
    order.reserve(hits.size());
    // Areas centred at x 300 and 100 on one line, followed by one on the next line, come out as
    // 100, 300, then the lower one.
    for (std::size_t i = 0; i < hits.size();) {
        // Each area is compared only with the one before it, so a line can grow by a chain of
        // overlaps.
        std::size_t end = i + 1;
        while (end < hits.size() && one_line(hits[end - 1], hits[end])) ++end;
        // The stable sort keeps layout order for areas with the same centre.
        std::stable_sort(hits.begin() + static_cast<std::ptrdiff_t>(i), hits.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Hit* a, const Hit* b) { return a->rect.center().x < b->rect.center().x; });
        for (; i < end; ++i) order.push_back(hits[i]->id);
    }
    return order;
}

}  // namespace

const Interaction::Hit* Interaction::previous_hit(WidgetId id) {
    // A steady layout meets its areas in the same order as in the previous pass.
    const std::size_t guess = current_.empty() ? 0 : current_.size() - 1;
    if (guess < previous_.size() && previous_[guess].id == id) return &previous_[guess];
    // The index is built only when the guess fails, and at most once for each set of previous
    // areas.
    if (!previous_indexed_) {
        previous_index_.clear();
        // The first area under an id answers for it.
        for (std::size_t i = 0; i < previous_.size(); ++i) previous_index_.emplace(previous_[i].id, i);
        previous_indexed_ = true;
    }
    const auto it = previous_index_.find(id);
    return it == previous_index_.end() ? nullptr : &previous_[it->second];
}

// Finds the highest ranked enabled area that takes input at a point. On equal rank the later one
// wins.
const Interaction::Hit* Interaction::top_interactive_at(Vec2 p) const {
    const Hit* top_any = nullptr;
    const Hit* top_active = nullptr;
    for (const Hit& h : previous_) {
        if (!h.rect.contains(p)) continue;
        if (top_any == nullptr || h.rank >= top_any->rank) top_any = &h;
        if (h.enabled && h.sense.interactive() && (top_active == nullptr || h.rank >= top_active->rank))
            top_active = &h;
    }
    // A plain area on a higher layer (a popup's background) shields what lies under it.
    if (top_active != nullptr && top_any != top_active && !(top_any->layer == top_active->layer) &&
        !top_any->sense.interactive())
        return nullptr;
    return top_active;
}

void Interaction::begin_frame_pointer(Context& ctx) {
    const PointerState& pointer = ctx.pointer();
    press_this_frame_ = false;
    released_this_frame_ = false;
    drag_stopped_id_ = WidgetId::none();
    // An active press whose button is neither down nor released in this frame has ended without a
    // release to report, so it is forgotten.
    if (!active_.is_none() && !pointer.is_down(active_button_) && !pointer.was_released(active_button_)) {
        active_ = WidgetId::none();
        dragging_ = false;
    }
}

void Interaction::begin_pass(Context& ctx) {
    current_.clear();
    // Hover from the last pass moves to hovered_before_, which interact and hovered_previous_pass
    // read while the new list fills.
    hovered_before_.swap(hovered_now_);
    hovered_now_.clear();
    // Claims and locks last one pass; a focused widget must repeat them each time it is laid out.
    arrows_claimed_ = WidgetId::none();
    focus_locked_ = WidgetId::none();
    focus_seen_ = false;
    tooltip_asked_ = false;

    // Only the first pass may reset the press flags; a repeated pass has to report the same
    // release again.
    if (ctx.pass_index() == 0) begin_frame_pointer(ctx);
    const PointerState& pointer = ctx.pointer();
    hover_winner_ = WidgetId::none();
    hover_winner_rank_ = 0;
    if (pointer.latest_position) {
        if (const Hit* h = top_interactive_at(*pointer.latest_position)) {
            hover_winner_ = h->id;
            hover_winner_rank_ = h->rank;
        }
    }

    // Discrete transitions are in the first pass only.
    for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
        const auto button = static_cast<PointerButton>(b);
        // One press is tracked at a time: a second button pressed while a widget is active is
        // ignored here.
        if (!pointer.was_pressed(button) || !active_.is_none()) continue;
        // The press origin is preferred, since the pointer may have moved on within the same
        // frame.
        const std::optional<Vec2> at = pointer.press_origin ? pointer.press_origin : pointer.interact_position;
        const Hit* h = at ? top_interactive_at(*at) : nullptr;
        active_ = h != nullptr ? h->id : WidgetId::none();
        active_button_ = button;
        dragging_ = false;
        press_this_frame_ = true;
        // A primary press anywhere but on the focused widget takes its focus away. The pressed
        // widget has to ask for focus itself.
        if (button == PointerButton::Primary && active_ != focused_) focused_ = WidgetId::none();
    }
    if (!active_.is_none() && !dragging_ && pointer.is_down(active_button_) && pointer.press_origin &&
        pointer.latest_position) {
        const Hit* h = previous_hit(active_);
        const float moved = (*pointer.latest_position - *pointer.press_origin).length();
        // The press stays a possible click until the pointer has moved drag_threshold away from
        // the origin.
        if (h != nullptr && h->sense.drag && moved >= drag_threshold) {
            dragging_ = true;
            drag_started_frame_ = ctx.frame_number();
        }
    }
    // The widget stays active after the release so that interact can still report the click or the
    // end of the drag.
    if (!active_.is_none() && pointer.was_released(active_button_) && !released_this_frame_) {
        released_this_frame_ = true;
        if (dragging_) drag_stopped_id_ = active_;
    }

    // Tab is handled before the layout, so the newly focused widget knows of its focus in this
    // same pass.
    if (ctx.pass_index() == 0) handle_focus_keys_first(ctx);
    // end_pass compares with this to tell focus that was there from the start from focus requested
    // during the pass.
    focused_at_pass_begin_ = focused_;
}

// Waits for the end of the frame, so that every pass of it sees the released widget as active.
void Interaction::end_frame(Context&) {
    if (released_this_frame_) {
        active_ = WidgetId::none();
        dragging_ = false;
    }
}

// Results rest on the widget's area in the previous pass, so a widget that was not there gets no
// hover or pointer press yet. Calls must come in layout order, because a later area lies on top
// within its layer.
Response Interaction::interact(Context& ctx, WidgetId id, Rect rect, Rect clip, LayerId layer, Sense sense,
                               bool enabled) {
    Response r;
    r.ctx = &ctx;
    r.id = id;
    r.rect = rect;
    r.interact_rect = rect.intersect(clip);
    r.sense = sense;
    r.enabled = enabled;
    r.layer = layer;
    // Must come before previous_hit, whose guess counts on this entry. The rank is filled in by
    // rank_hits at the end of the pass.
    current_.push_back({id, r.interact_rect, layer, sense, enabled, 0});
    r.hovered_previous_pass = contains_id(hovered_before_, id);

    // A disabled widget is still recorded, but it gives up focus and reports no input.
    if (!enabled) {
        if (focused_ == id) focused_ = WidgetId::none();
        return r;
    }
    // Tells end_pass that the focused widget still exists.
    if (sense.focus && focused_ == id) focus_seen_ = true;

    const PointerState& pointer = ctx.pointer();
    const Hit* prev = previous_hit(id);
    // Focus on a layer below the floor, such as one under a modal, is withdrawn.
    if (focused_ == id && prev != nullptr && (prev->rank >> 20) < focus_floor_rank_) focused_ = WidgetId::none();
    const bool over = prev != nullptr && pointer.latest_position && prev->rect.contains(*pointer.latest_position);
    if (over) {
        // An interactive area is hovered only as the winner. A plain one is hovered unless the
        // winner ranks above it, so a label and its panel can both be.
        if (sense.interactive())
            r.hovered = hover_winner_ == id;
        else
            r.hovered = hover_winner_.is_none() || prev->rank >= hover_winner_rank_;
        // During a drag only the dragged widget can show hover.
        if (dragging_ && active_ != id) r.hovered = false;
    }
    if (r.hovered) hovered_now_.push_back(id);

    if (active_ == id && prev != nullptr) {
        // Stays true in the frame of the release, when the button itself is already up.
        r.pressed = pointer.is_down(active_button_) || released_this_frame_;
        r.press_origin = pointer.press_origin;
        // Uses the place of the button event, so a pointer that left the widget after the release
        // does not cost it the click.
        const bool inside = pointer.interact_position && prev->rect.contains(*pointer.interact_position);
        // A press that became a drag does not click as well; dragging_ is still set in the frame
        // of the release.
        if (inside && !dragging_ && drag_stopped_id_ != id && sense.click) {
            r.clicked = active_button_ == PointerButton::Primary && pointer.was_clicked(PointerButton::Primary);
            r.double_clicked =
                active_button_ == PointerButton::Primary && pointer.was_double_clicked(PointerButton::Primary);
            r.secondary_clicked =
                active_button_ == PointerButton::Secondary && pointer.was_clicked(PointerButton::Secondary);
            r.middle_clicked = active_button_ == PointerButton::Middle && pointer.was_clicked(PointerButton::Middle);
        }
        if (sense.drag && dragging_) {
            r.drag_button = active_button_;
            r.drag_started = drag_started_frame_ == ctx.frame_number();
            // The last frame of a drag reports drag_stopped and not dragged, but still carries the
            // final movement.
            r.drag_stopped = drag_stopped_id_ == id;
            r.dragged = !r.drag_stopped;
            r.drag_delta = pointer.delta;
            if (pointer.latest_position && pointer.press_origin)
                r.drag_total = *pointer.latest_position - *pointer.press_origin;
        }
    }

    r.has_focus = focused_ == id;
    // Focus gained by Tab shows at once, since begin_pass moves it before the widgets run.
    r.gained_focus = r.has_focus && focused_last_pass_ != id;
    r.lost_focus = !r.has_focus && focused_last_pass_ == id;
    if (r.has_focus && sense.click) {
        InputState& input = ctx.input();
        // The keys are consumed so that nothing laid out later reacts to them too. Several presses
        // in one pass still make one click.
        const std::size_t n = input.consume_key(Modifiers::none(), Key::Enter) +
                              input.consume_key(Modifiers::none(), Key::Space);
        if (n > 0) {
            r.clicked = true;
            r.keyboard_activated = true;
        }
    }
    return r;
}

void Interaction::request_focus(WidgetId id) { focused_ = id; }

void Interaction::surrender_focus(WidgetId id) {
    if (focused_ == id) focused_ = WidgetId::none();
}

// A claim from a widget without focus is ignored. A claimed arrow stays with the widget, but
// Escape still drops its focus.
void Interaction::claim_arrows(WidgetId id) {
    if (focused_ == id) arrows_claimed_ = id;
}

// Stronger than claim_arrows: handle_arrows then does nothing, so Escape does not take the focus
// either.
void Interaction::lock_focus(WidgetId id) {
    if (focused_ == id) focus_locked_ = id;
}

bool Interaction::hovered_previous_pass(WidgetId id) const { return contains_id(hovered_before_, id); }

// The widget gets no further press or drag reports from the button still held.
void Interaction::stop_tracking(WidgetId id) {
    if (active_ != id) return;
    active_ = WidgetId::none();
    dragging_ = false;
}

// Works on the areas of the previous pass and returns whether there was somewhere to go, which
// decides if a Tab is consumed.
bool Interaction::move_focus(FocusDirection direction) {
    const std::vector<WidgetId> order = reading_order(previous_, focus_floor_rank_);
    if (order.empty()) return false;
    if (direction == FocusDirection::next || direction == FocusDirection::previous) {
        const auto it = std::find(order.begin(), order.end(), focused_);
        const bool forward = direction == FocusDirection::next;
        // With no focus, or focus on something outside the order, next starts at the first widget
        // and previous at the last.
        if (it == order.end()) {
            focused_ = forward ? order.front() : order.back();
            return true;
        }
        const auto i = static_cast<std::size_t>(it - order.begin());
        // Wraps at both ends: with three widgets, previous from index 0 gives (0 + 3 - 1) % 3 = 2.
        // Adding the size first keeps the unsigned index from going below zero.
        focused_ = forward ? order[(i + 1) % order.size()] : order[(i + order.size() - 1) % order.size()];
        return true;
    }
    const std::optional<WidgetId> to = spatial_neighbour(direction);
    if (to) focused_ = *to;
    return to.has_value();
}

std::optional<WidgetId> Interaction::spatial_neighbour(FocusDirection direction) {
    // A widget that first appeared in this pass is not among the previous areas, so the current
    // ones are searched for it.
    const std::vector<Hit>& hits = previous_hit(focused_) != nullptr ? previous_ : current_;
    const Hit* from = nullptr;
    for (const Hit& h : hits)
        if (h.id == focused_) from = &h;
    if (from == nullptr) return std::nullopt;
    const Vec2 c = from->rect.center();
    std::optional<WidgetId> best;
    float best_score = std::numeric_limits<float>::infinity();
    for (const Hit& h : hits) {
        // The upper bits of the rank are the layer, so this leaves out layers below the focus
        // floor.
        if (h.id == focused_ || !h.sense.focus || !h.enabled || (h.rank >> 20) < focus_floor_rank_) continue;
        const Vec2 d = h.rect.center() - c;
        float along = 0.0f;
        float across = 0.0f;
        switch (direction) {
            case FocusDirection::right: along = d.x; across = d.y; break;
            case FocusDirection::left: along = -d.x; across = d.y; break;
            case FocusDirection::down: along = d.y; across = d.x; break;
            case FocusDirection::up: along = -d.y; across = d.x; break;
            default: return std::nullopt;
        }
        // Only widgets whose centre lies strictly ahead count.
        if (along <= 0.0f) continue;
        // Straight ahead wins over diagonal neighbours that are nearer.
        const float score = along + 2.0f * std::abs(across);
        if (score < best_score) {
            best_score = score;
            best = h.id;
        }
    }
    return best;
}

void Interaction::handle_focus_keys_first(Context& ctx) {
    ctx.input().consume_if([&](const Event& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        // Tab with control, command or alt is left for others; shift reverses the direction.
        if (k == nullptr || !k->pressed || k->key != Key::Tab || k->modifiers.ctrl_or_command() || k->modifiers.alt)
            return false;
        // With nothing to focus the Tab stays for whoever else wants it.
        return move_focus(k->modifiers.shift ? FocusDirection::previous : FocusDirection::next);
    });
}

void Interaction::handle_arrows(Context& ctx) {
    // Without focus, or with a lock held by the focused widget, the keys stay in the queue.
    if (focused_.is_none() || focus_locked_ == focused_) return;
    const bool claimed = arrows_claimed_ == focused_;
    ctx.input().consume_if([&](const Event& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k == nullptr || !k->pressed || k->modifiers.any()) return false;
        if (k->key == Key::Escape) {
            focused_ = WidgetId::none();
            return true;
        }
        // An Escape earlier in the same queue may have cleared the focus, in which case later
        // arrows are left alone.
        if (claimed || !is_arrow(k->key) || focused_.is_none()) return false;
        const FocusDirection d = k->key == Key::ArrowUp     ? FocusDirection::up
                                 : k->key == Key::ArrowDown ? FocusDirection::down
                                 : k->key == Key::ArrowLeft ? FocusDirection::left
                                                            : FocusDirection::right;
        if (auto to = spatial_neighbour(d)) focused_ = *to;
        // The arrow is used up even when there is no neighbour that way.
        return true;
    });
}

// Packs layer and layout position into one number, so a plain comparison tells which area is on
// top. The fifth area on the third layer gets 3 * 1048576 + 4 = 3145732.
void Interaction::rank_hits(Context& ctx) {
    const std::vector<LayerId> layers = paint_layers(ctx).layers_in_paint_order();
    for (std::size_t i = 0; i < current_.size(); ++i) {
        Hit& h = current_[i];
        const auto it = std::find(layers.begin(), layers.end(), h.layer);
        // Listed layers count from 1; 0 is left for a layer that is not in the paint order.
        const auto layer_rank = static_cast<std::uint32_t>(it == layers.end() ? 0 : (it - layers.begin()) + 1);
        // The position is capped at 20 bits so that it cannot spill into the layer part.
        h.rank = (layer_rank << 20) | static_cast<std::uint32_t>(std::min<std::size_t>(i, (1u << 20) - 1));
    }
    // A floor of zero lets focus go to any layer.
    focus_floor_rank_ = 0;
    if (confine_current_) {
        const auto it = std::find(layers.begin(), layers.end(), *confine_current_);
        if (it != layers.end()) focus_floor_rank_ = static_cast<std::uint32_t>((it - layers.begin()) + 1);
    }
    // A confinement holds for one pass's ranking and must be requested again, so it ends by itself
    // when a modal is no longer shown.
    confine_current_.reset();
}

void Interaction::end_pass(Context& ctx, bool presented) {
    // Arrows after the pass: the focused widget has seen them and may have claimed or
    // consumed them.
    if (ctx.pass_index() == 0) handle_arrows(ctx);
    // Ranks have to be in place before the swap, because the next pass reads them from previous_.
    rank_hits(ctx);
    // Drops the focus of a widget that is no longer shown. A discarded pass does not count, and
    // neither does focus that changed during the pass, as its widget may only appear in the next
    // one.
    if (presented && !focused_.is_none() && focused_ == focused_at_pass_begin_ && !focus_seen_)
        focused_ = WidgetId::none();
    if (presented && !tooltip_asked_) tooltip_candidate_ = WidgetId::none();
    // Takes the focus from the start of the pass, so focus requested during it still shows as
    // gained in the next, even for a widget laid out before the request.
    focused_last_pass_ = focused_at_pass_begin_;
    previous_.swap(current_);
    previous_indexed_ = false;
}

// The first widget to ask in a pass holds the tooltip, and a different one restarts the wait. It
// must ask in each pass, as end_pass forgets a candidate that did not.
bool Interaction::tooltip_due(Context& ctx, WidgetId id, double delay_s) {
    if (tooltip_asked_ && tooltip_candidate_ != id) return false;
    tooltip_asked_ = true;
    if (tooltip_candidate_ != id) {
        tooltip_candidate_ = id;
        tooltip_since_s_ = ctx.time();
    }
    // A nanosecond of slack: clock readings that differ by exactly the delay count as due.
    const double waited = ctx.time() - tooltip_since_s_;
    if (waited + 1e-9 >= delay_s) return true;
    // With a delay of 0.5 and 0.2 seconds waited, a repaint is asked for in 0.3, so the tooltip
    // appears without further input.
    ctx.request_repaint_after(delay_s - waited);
    return false;
}

Interaction& interaction(Context& ctx) {
    // The paint layers come first so that they exist whenever the interaction ranks layers.
    (void)paint_layers(ctx);
    return ctx.extension<Interaction>();
}

bool hovered_previous_pass(Context& ctx, WidgetId id) { return interaction(ctx).hovered_previous_pass(id); }

bool Response::clicked_by(PointerButton button) const {
    switch (button) {
        case PointerButton::Primary: return clicked;
        case PointerButton::Secondary: return secondary_clicked;
        case PointerButton::Middle: return middle_clicked;
        default: return false;
    }
}

// Joins the answers of two widgets. The id, layer and context stay those of the left one, so
// requesting focus on the result addresses the left widget.
Response Response::union_with(const Response& o) const {
    Response r = *this;
    r.rect = rect.union_with(o.rect);
    r.interact_rect = interact_rect.union_with(o.interact_rect);
    r.sense = sense | o.sense;
    r.enabled = enabled || o.enabled;
    r.hovered |= o.hovered;
    r.hovered_previous_pass |= o.hovered_previous_pass;
    r.pressed |= o.pressed;
    r.clicked |= o.clicked;
    r.keyboard_activated |= o.keyboard_activated;
    r.double_clicked |= o.double_clicked;
    r.secondary_clicked |= o.secondary_clicked;
    r.middle_clicked |= o.middle_clicked;
    // Drag values are taken from one side and not added up; the right side's are used only when
    // the left has no drag.
    if (!dragged && !drag_stopped && (o.dragged || o.drag_stopped)) {
        r.drag_button = o.drag_button;
        r.drag_delta = o.drag_delta;
        r.drag_total = o.drag_total;
    }
    r.drag_started |= o.drag_started;
    r.dragged |= o.dragged;
    r.drag_stopped |= o.drag_stopped;
    if (!r.press_origin) r.press_origin = o.press_origin;
    r.has_focus |= o.has_focus;
    r.gained_focus |= o.gained_focus;
    r.lost_focus |= o.lost_focus;
    r.changed |= o.changed;
    return r;
}

void Response::request_focus() const {
    // A Response made without a context ignores this call, as do the similar ones below.
    if (ctx != nullptr) interaction(*ctx).request_focus(id);
}

void Response::surrender_focus() const {
    if (ctx != nullptr) interaction(*ctx).surrender_focus(id);
}

const Response& Response::on_hover_cursor(CursorIcon icon) const {
    if (ctx != nullptr && (hovered || dragged)) ctx->set_cursor_icon(icon);
    return *this;
}

void Response::stop_drag_tracking() const {
    if (ctx != nullptr) interaction(*ctx).stop_tracking(id);
}

}  // namespace velmora::gui
