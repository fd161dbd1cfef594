/*
 * Queues synthetic input and runs it through a real gui context, so a test can drive a UI function
 * frame by frame. The input methods append to one pending record and return the harness for
 * chaining; the context sees nothing until frame() hands the record over. Pointer position and
 * held modifiers are remembered here and stamped into later events, so move_to() and hold() must
 * come before the calls that depend on them. Time comes from a fake clock that moves only through
 * step() or the automatic step in frame(). The assertion helpers then read the context and put
 * what they found into the failure text.
 */
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui::testing {

ContextOptions Harness::with_clock(ContextOptions options, std::shared_ptr<FakeClock> clock) {
    options.clock = std::move(clock);
    return options;
}

// The context's options and clock_ share one FakeClock, so advancing clock_ moves the context's
// time. Members are initialised in declaration order, so clock_ has to be declared ahead of ctx_.
Harness::Harness(ContextOptions options)
    : clock_(std::make_shared<FakeClock>()), ctx_(with_clock(std::move(options), clock_)) {
    // The context gets the address of a member, so sinks_ must stay where it is while the context
    // uses it.
    ctx_.set_sinks(&sinks_);
}

Harness& Harness::event(Event e) {
    pending_.events.push_back(std::move(e));
    return *this;
}

Harness& Harness::move_to(Vec2 position) {
    pointer_ = position;
    return event(PointerMovedEvent{position});
}

// Uses the position of the last move_to() and the modifiers held at this moment; a hold() queued
// afterwards does not alter this event.
Harness& Harness::press(PointerButton button) { return event(PointerButtonEvent{pointer_, button, true, held_}); }

Harness& Harness::release(PointerButton button) { return event(PointerButtonEvent{pointer_, button, false, held_}); }

// Move, press and release are queued in that order for the same frame, and the pointer stays at
// the position afterwards.
Harness& Harness::click(Vec2 position, PointerButton button) { return move_to(position).press(button).release(button); }

// pointer_ keeps its old value, so a later press() without a move_to() still reports the last
// position.
Harness& Harness::pointer_gone() { return event(PointerGoneEvent{}); }

Harness& Harness::wheel(Vec2 delta, WheelUnit unit) { return event(WheelEvent{unit, delta, held_}); }

Harness& Harness::zoom(float factor) { return event(ZoomEvent{factor}); }

// Replaces the whole set and lasts until the next hold(), across frames.
Harness& Harness::hold(Modifiers modifiers) {
    held_ = modifiers;
    return *this;
}

// Modifiers passed here replace the held ones for this event instead of adding to them, and held_
// is left unchanged.
Harness& Harness::key_press(Key key, std::optional<Modifiers> modifiers, bool repeat) {
    return event(KeyEvent{key, true, repeat, modifiers.value_or(held_)});
}

Harness& Harness::key_release(Key key, std::optional<Modifiers> modifiers) {
    return event(KeyEvent{key, false, false, modifiers.value_or(held_)});
}

Harness& Harness::key(Key key, std::optional<Modifiers> modifiers) {
    return key_press(key, modifiers).key_release(key, modifiers);
}

Harness& Harness::type(std::string_view text) { return event(TextEvent{std::string(text)}); }

Harness& Harness::ime_preedit(std::string_view text) {
    return event(ImeEvent{ImeEvent::Kind::Preedit, std::string(text)});
}

Harness& Harness::ime_commit(std::string_view text) {
    return event(ImeEvent{ImeEvent::Kind::Commit, std::string(text)});
}

Harness& Harness::paste(std::string_view text) { return event(PasteEvent{std::string(text)}); }

// Replaces the hovered list rather than adding to it.
Harness& Harness::hover_files(std::vector<std::string> paths) {
    pending_.hovered_files = std::move(paths);
    return *this;
}

// A drop ends the hover, so the list is emptied along with queueing the event; chain calls to drop
// several files.
Harness& Harness::drop_file(std::string_view path) {
    pending_.hovered_files.clear();
    return event(DroppedFileEvent{std::string(path)});
}

Harness& Harness::window_focus(bool focused) { return event(WindowFocusEvent{focused}); }

Harness& Harness::viewport(const ViewportInfo& info) {
    pending_.viewport = info;
    return *this;
}

Harness& Harness::pixels_per_point(float ppp) {
    pending_.pixels_per_point = ppp;
    return *this;
}

// Marks the time as set by hand, so the next frame() adds no automatic step; step(0.0) therefore
// suppresses that step too.
Harness& Harness::step(double seconds) {
    clock_->advance(seconds);
    time_moved_ = true;
    return *this;
}

const FrameOutput& Harness::frame(const Context::Ui& ui) {
    // The first frame runs at the clock's starting time. Later ones advance by frame_step_s unless
    // step() was called since the previous frame, so frames(3) on a new harness advances twice.
    if (!time_moved_ && frames_run_ > 0) clock_->advance(frame_step_s);
    ++frames_run_;
    time_moved_ = false;
    pending_.modifiers = held_;
    RawInput input = std::move(pending_);
    // Scale and hovered files carry over to the next frame (the context keeps the window
    // record itself); events do not.
    pending_ = RawInput{};
    pending_.pixels_per_point = input.pixels_per_point;
    // Copied, not moved, because input still has to carry the list into run_frame().
    pending_.hovered_files = input.hovered_files;
    return ctx_.run_frame(std::move(input), ui);
}

// Queued events reach only the first of these frames. A count of zero runs nothing and returns the
// context's current output.
const FrameOutput& Harness::frames(std::size_t count, const Context::Ui& ui) {
    const FrameOutput* out = &ctx_.output();
    for (std::size_t i = 0; i < count; ++i) out = &frame(ui);
    return *out;
}

::testing::AssertionResult Harness::has_node(AccessRole role, std::string_view label) const {
    if (find(role, label) != nullptr) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "no " << access_role_name(role) << " node labelled \"" << label << "\"; nodes:";
    for (const AccessNode& n : tree().nodes()) failure << " [" << access_role_name(n.role) << " \"" << n.label << "\"]";
    return failure;
}

::testing::AssertionResult Harness::discarded_with(std::string_view reason) const {
    // The reason must match exactly; on failure the recorded reasons are listed.
    for (const DiscardRequest& d : ctx_.discard_reasons())
        if (d.reason == reason) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "no discard with reason \"" << reason << "\"; reasons:";
    for (const DiscardRequest& d : ctx_.discard_reasons()) failure << " \"" << d.reason << "\"";
    return failure;
}

::testing::AssertionResult Harness::no_discard() const {
    if (ctx_.discard_reasons().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the frame was asked to discard " << ctx_.discard_reasons().size()
                                         << " time(s), first: \"" << ctx_.discard_reasons().front().reason << "\"";
}

// Collects shapes in paint order from the layers with this order value; without a kind, each shape
// counts. The pointers refer into the context's own shape lists, so use them before another frame
// runs.
std::vector<const ClippedShape*> Harness::shapes_on(std::uint32_t order, std::optional<ShapeKind> kind) {
    std::vector<const ClippedShape*> out;
    const PaintLayers& layers = paint_layers(ctx_);
    for (const LayerId& layer : layers.layers_in_paint_order()) {
        if (layer.order != order) continue;
        const ShapeList* list = layers.find(layer);
        if (list == nullptr) continue;
        for (const ClippedShape& s : list->shapes())
            if (!kind || kind_of(s.shape) == *kind) out.push_back(&s);
    }
    return out;
}

::testing::AssertionResult Harness::has_shape_on(std::uint32_t order, ShapeKind kind) {
    if (!shapes_on(order, kind).empty()) return ::testing::AssertionSuccess();
    // No shape of the wanted kind exists here, so the unfiltered count is exactly the number of
    // other kinds.
    return ::testing::AssertionFailure() << "no shape of kind " << static_cast<int>(kind) << " on layers of order "
                                         << order << " (" << shapes_on(order).size() << " shapes of other kinds)";
}

::testing::AssertionResult Harness::no_shape_on(std::uint32_t order) {
    const std::size_t n = shapes_on(order).size();
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << n << " shapes on layers of order " << order;
}

}  // namespace velmora::gui::testing
