#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/clock.hpp"
#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/gui/sinks.hpp"
#include "velmora/gui/viewport.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

struct ContextOptions {
    // Passes one frame may run when passes ask to be discarded; at least 1.
    std::uint32_t max_passes = 3;
    // Clicks: the pointer may travel this far between press and release, within this time.
    float max_click_distance = 6.0f;
    double max_click_seconds = 0.8;
    // Two primary presses this close in time count as a double click.
    double max_double_click_seconds = 0.3;
    // Null means the process's steady clock.
    std::shared_ptr<const Clock> clock;
};

struct DiscardRequest {
    std::uint64_t cumulative_pass = 0;
    std::uint32_t pass_index = 0;
    std::string reason;
};

// What a frame leaves for the shell, valid until the next frame starts.
struct FrameOutput {
    std::uint32_t passes = 0;
    // Every discard asked for in the frame, in order (the last pass's included, even though
    // the last pass is presented regardless).
    std::vector<DiscardRequest> discard_reasons;
    std::vector<ViewportCommand> commands;
    std::vector<std::string> copied_texts;
    std::vector<std::string> opened_urls;
    // The presented pass's cursor.
    CursorIcon cursor = CursorIcon::Default;
};

// The GUI context: input, time, per-id memory, passes, repaint requests, viewport and
// accessibility output. One per top-level window. Used from the GUI thread, except
// `memory()` and the repaint requests, which are thread-safe.
class Context {
public:
    using Ui = std::function<void(Context&)>;

    explicit Context(ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Runs `ui` for pass 0, 1, ... until a pass does not ask to be discarded or the pass
    // limit is reached; the last pass run is the one presented. Hands the frame's sink
    // requests to the sinks, if set.
    const FrameOutput& run_frame(RawInput input, const Ui& ui);
    const FrameOutput& output() const { return output_; }

    // Passes. The cumulative number counts every pass run before this one.
    std::uint64_t cumulative_pass() const { return cumulative_pass_; }
    std::uint32_t pass_index() const { return pass_index_; }
    std::uint32_t max_passes() const { return options_.max_passes; }
    void set_max_passes(std::uint32_t n) { options_.max_passes = n == 0 ? 1 : n; }
    // Asks to lay the frame out again; recorded with its reason even when no further pass
    // is allowed.
    void request_discard(std::string_view reason);
    // True when this pass asked to be discarded and another pass will run.
    bool will_discard() const { return discard_requested_ && more_passes_allowed(); }
    bool discard_requested() const { return discard_requested_; }
    // Whether a pass after this one may still run in this frame.
    bool more_passes_allowed() const { return pass_index_ + 1 < options_.max_passes; }
    std::span<const DiscardRequest> discard_reasons() const { return output_.discard_reasons; }
    // A pass in which a newly shown area is laid out invisibly to measure it.
    bool sizing_pass() const { return sizing_pass_; }
    void set_sizing_pass(bool on) { sizing_pass_ = on; }

    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }

    InputState& input() { return input_; }
    const InputState& input() const { return input_; }
    const PointerState& pointer() const { return input_.pointer(); }
    double time() const { return input_.time(); }
    float dt() const { return input_.dt(); }
    std::uint64_t frame_number() const { return input_.frame_number(); }
    const Clock& clock() const { return *clock_; }

    // Thread-safe; the signal can be handed to other threads.
    void request_repaint() { repaint_->request(); }
    void request_repaint_after(double seconds) { repaint_->request_after(seconds); }
    const std::shared_ptr<RepaintSignal>& repaint_signal() const { return repaint_; }

    const ViewportInfo& viewport() const { return viewport_; }
    void send_viewport_command(ViewportCommand command);

    // Sinks: requests are collected over the frame's passes and handed over once.
    void set_sinks(PlatformSinks* sinks) { sinks_ = sinks; }
    void copy_text(std::string text);
    void open_url(std::string url);
    // The clipboard's text now (none without sinks or text).
    std::optional<std::string> clipboard_text();
    void set_cursor_icon(CursorIcon icon) { cursor_ = icon; }
    CursorIcon cursor_icon() const { return cursor_; }

    // This pass's accessibility nodes; after the frame, the presented pass's.
    AccessTree& accessibility() { return access_; }
    const AccessTree& accessibility() const { return access_; }

    // The context's own instance of T (a ContextExtension), created on first use.
    template <class T>
    T& extension() {
        static_assert(std::is_base_of_v<ContextExtension, T>);
        static const char key = 0;
        if (ContextExtension* found = find_extension(&key)) return static_cast<T&>(*found);
        return static_cast<T&>(add_extension(&key, std::make_unique<T>()));
    }

private:
    ContextExtension* find_extension(const void* key) const;
    ContextExtension& add_extension(const void* key, std::unique_ptr<ContextExtension> ext);
    void begin_frame(RawInput& input);
    void begin_pass(RawInput& input);
    void end_frame();
    void apply_pointer_event(const Event& e, double now_s);

    ContextOptions options_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<RepaintSignal> repaint_;
    Memory memory_;
    InputState input_;
    AccessTree access_;
    ViewportInfo viewport_;
    PlatformSinks* sinks_ = nullptr;
    FrameOutput output_;
    CursorIcon cursor_ = CursorIcon::Default;

    std::uint64_t cumulative_pass_ = 0;
    std::uint32_t pass_index_ = 0;
    bool discard_requested_ = false;
    bool sizing_pass_ = false;

    // Frame-to-frame input bookkeeping.
    std::optional<double> last_frame_time_s_;
    std::uint64_t frames_run_ = 0;
    std::optional<Vec2> last_pass_position_;
    std::optional<Vec2> press_origin_;
    double press_time_s_ = 0.0;
    bool press_may_click_ = false;
    std::optional<double> last_click_time_s_;
    bool clear_origin_next_frame_ = false;
    PointerState frame_pointer_;
    bool frame_all_pointer_motion_ = true;
    bool button_event_seen_ = false;

    std::vector<std::pair<const void*, std::unique_ptr<ContextExtension>>> extensions_;
};

}  // namespace velmora::gui
