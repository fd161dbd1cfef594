/*
 * Drives a frame: input goes in, the interface callback runs for one or more passes, and collected
 * output comes out. begin_frame folds the events into frame_pointer_ and input_, and begin_pass
 * gives each pass its own view of them. After the callback the extensions close the pass, and the
 * loop repeats while the pass is to be discarded. end_frame then hands clipboard texts, links and
 * the cursor to the sinks, if there are any. Extensions are called at each stage in the order they
 * were added.
 */
#include "velmora/gui/context.hpp"

#include <algorithm>

namespace velmora::gui {

// clock_ is built from options_ and repaint_ from clock_, so the members must be declared in that
// order.
Context::Context(ContextOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : steady_clock()),
      repaint_(std::make_shared<RepaintSignal>(clock_)) {
    if (options_.max_passes == 0) options_.max_passes = 1;
}

Context::~Context() = default;

void Context::apply_pointer_event(const Event& e, double now_s) {
    PointerState& p = frame_pointer_;
    if (const auto* moved = std::get_if<PointerMovedEvent>(&e)) {
        p.latest_position = moved->position;
        // Once the pointer strays too far from the press, the press can no longer click, even if
        // the pointer comes back.
        if (press_origin_ && press_may_click_ && (moved->position - *press_origin_).length() > options_.max_click_distance)
            press_may_click_ = false;
    } else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
        const auto i = static_cast<std::size_t>(b->button);
        if (i >= kPointerButtonCount) return;
        p.latest_position = b->position;
        p.interact_position = b->position;
        button_event_seen_ = true;
        p.down[i] = b->pressed;
        // Click timing uses the moment the event happened, not the moment the frame got to it. A
        // negative age counts as zero.
        const double at_s = now_s - std::max(b->age_s, 0.0);
        if (b->pressed) {
            p.pressed[i] = true;
            press_origin_ = b->position;
            press_time_s_ = at_s;
            press_may_click_ = true;
            clear_origin_next_frame_ = false;
            if (b->button == PointerButton::Primary) {
                // A double click is measured from press to press and reported on the second press,
                // for the primary button only.
                if (last_click_time_s_ && at_s - *last_click_time_s_ <= options_.max_double_click_seconds)
                    p.double_clicked[i] = true;
                last_click_time_s_ = at_s;
            }
        } else {
            p.released[i] = true;
            const bool near = press_origin_ && (b->position - *press_origin_).length() <= options_.max_click_distance;
            if (press_may_click_ && near && at_s - press_time_s_ <= options_.max_click_seconds) p.clicked[i] = true;
            // While another button is still held, the press and its origin live on.
            if (!p.any_down()) {
                press_may_click_ = false;
                // The origin outlasts the release by the rest of this frame, so widgets can still
                // see where the press began. A new press cancels the pending reset.
                clear_origin_next_frame_ = true;
            }
        }
    } else if (std::holds_alternative<PointerGoneEvent>(e)) {
        p.latest_position.reset();
    } else if (const auto* k = std::get_if<KeyEvent>(&e)) {
        const auto i = static_cast<std::size_t>(k->key);
        if (i < input_.keys_down_.size()) input_.keys_down_[i] = k->pressed;
    } else if (const auto* f = std::get_if<WindowFocusEvent>(&e)) {
        input_.window_focused_ = f->focused;
        // Releases that happen while another window has the focus may not arrive here, so keys
        // would otherwise stay down.
        if (!f->focused) input_.keys_down_.fill(false);
    }
}

void Context::begin_frame(RawInput& input) {
    const double now_s = clock_->now_seconds();
    // The first frame has nothing to measure from and reports a step of zero.
    input_.dt_s_ = last_frame_time_s_ ? static_cast<float>(now_s - *last_frame_time_s_) : 0.0f;
    last_frame_time_s_ = now_s;
    input_.time_s_ = now_s;
    input_.frame_number_ = frames_run_++;
    input_.modifiers_ = input.modifiers;
    input_.pixels_per_point_ = input.pixels_per_point > 0.0f ? input.pixels_per_point : 1.0f;
    input_.hovered_files_ = input.hovered_files;
    // A field the shell reports once stays until it reports it again.
    const ViewportInfo& v = input.viewport;
    if (v.content_rect) viewport_.content_rect = v.content_rect;
    if (v.focused) viewport_.focused = v.focused;
    if (v.maximized) viewport_.maximized = v.maximized;
    if (v.minimized) viewport_.minimized = v.minimized;
    if (v.fullscreen) viewport_.fullscreen = v.fullscreen;
    if (v.root) viewport_.root = v.root;
    // Unlike the fields above this is copied each frame, so a close request does not stick.
    viewport_.close_requested = v.close_requested;
    if (v.focused) input_.window_focused_ = *v.focused;

    PointerState& p = frame_pointer_;
    // Transitions belong to one frame and are cleared; the held state in down carries over.
    p.pressed.fill(false);
    p.released.fill(false);
    p.clicked.fill(false);
    p.double_clicked.fill(false);
    if (clear_origin_next_frame_) {
        press_origin_.reset();
        clear_origin_next_frame_ = false;
    }
    // Stays true for a frame without events; any event other than a pointer move turns it off.
    frame_all_pointer_motion_ = true;
    button_event_seen_ = false;
    for (const Event& e : input.events) {
        if (!std::holds_alternative<PointerMovedEvent>(e)) frame_all_pointer_motion_ = false;
        apply_pointer_event(e, now_s);
    }
    // A press or release this frame happened where its event says, even if the pointer
    // moved on afterwards; otherwise the interaction is where the pointer is.
    if (!button_event_seen_) p.interact_position = p.latest_position;
    p.press_origin = press_origin_;

    output_.passes = 0;
    output_.discard_reasons.clear();
    output_.commands.clear();
    output_.copied_texts.clear();
    output_.opened_urls.clear();
    // Runs after the input is folded in, so the extensions see this frame's values.
    for (auto& [key, ext] : extensions_) ext->begin_frame(*this);
}

void Context::begin_pass(RawInput& input) {
    discard_requested_ = false;
    sizing_pass_ = false;
    cursor_ = CursorIcon::Default;
    // Each pass builds the accessibility tree anew, so nodes from a discarded pass do not mix with
    // the next one's.
    access_.clear();
    input_.pointer_ = frame_pointer_;
    PointerState& p = input_.pointer_;
    if (pass_index_ == 0) {
        // The events are moved out, which is why run_frame owns its copy of the input and the
        // later passes start without events.
        input_.events_ = std::move(input.events);
        input_.all_pointer_motion_ = frame_all_pointer_motion_;
    } else {
        // A repeated pass sees the same pointer and nothing discrete.
        input_.events_.clear();
        input_.all_pointer_motion_ = true;
        p.pressed.fill(false);
        p.released.fill(false);
        p.clicked.fill(false);
        p.double_clicked.fill(false);
    }
    // A repeated pass finds the same position as the one before and gets a zero delta, so one
    // movement is not applied twice.
    p.delta = (p.latest_position && last_pass_position_) ? *p.latest_position - *last_pass_position_ : Vec2{};
    last_pass_position_ = p.latest_position;
    for (auto& [key, ext] : extensions_) ext->begin_pass(*this);
}

// The returned reference points at output_, which the next call overwrites.
const FrameOutput& Context::run_frame(RawInput input, const Ui& ui) {
    begin_frame(input);
    for (pass_index_ = 0;; ++pass_index_) {
        begin_pass(input);
        if (ui) ui(*this);
        // Decided once, after the callback, so that the extensions and the loop agree on whether
        // this pass is shown.
        const bool presented = !will_discard();
        for (auto& [key, ext] : extensions_) ext->end_pass(*this, presented);
        ++cumulative_pass_;
        ++output_.passes;
        if (presented) break;
    }
    end_frame();
    return output_;
}

void Context::end_frame() {
    output_.cursor = cursor_;
    for (auto& [key, ext] : extensions_) ext->end_frame(*this);
    // Without sinks nothing is carried out here, but the requests stay in the returned output for
    // the caller.
    if (sinks_ == nullptr) return;
    for (const std::string& text : output_.copied_texts) sinks_->set_clipboard_text(text);
    for (const std::string& url : output_.opened_urls) sinks_->open_url(url);
    sinks_->set_cursor_icon(output_.cursor);
}

// The reason is kept with both the running pass number and the index within this frame, so
// repeated layouts can be traced.
void Context::request_discard(std::string_view reason) {
    discard_requested_ = true;
    output_.discard_reasons.push_back(DiscardRequest{cumulative_pass_, pass_index_, std::string(reason)});
}

void Context::send_viewport_command(ViewportCommand command) { output_.commands.push_back(std::move(command)); }

void Context::copy_text(std::string text) { output_.copied_texts.push_back(std::move(text)); }

void Context::open_url(std::string url) { output_.opened_urls.push_back(std::move(url)); }

std::optional<std::string> Context::clipboard_text() {
    if (sinks_ == nullptr) return std::nullopt;
    return sinks_->clipboard_text();
}

ContextExtension* Context::find_extension(const void* key) const {
    for (const auto& [k, ext] : extensions_)
        if (k == key) return ext.get();
    return nullptr;
}

// The extension lives on the heap, so the reference stays valid when the list grows. Duplicate
// keys are not checked, and find_extension would return the first.
ContextExtension& Context::add_extension(const void* key, std::unique_ptr<ContextExtension> ext) {
    extensions_.emplace_back(key, std::move(ext));
    return *extensions_.back().second;
}

}  // namespace velmora::gui
