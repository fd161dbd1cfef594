/*
 * Runs the real gui context and frame driver against simulated surroundings. Each frame moves the
 * scripted input out of the pending state, adds the simulated window's state, runs the driver and
 * then applies the commands it returns. Clipboard, cursor and link requests come back through the
 * sinks this object implements.
 */
#include "velmora/window/headless_shell.hpp"

#include <variant>

namespace velmora::window {

namespace {
gui::ContextOptions with_clock(std::shared_ptr<ManualClock> clock) {
    gui::ContextOptions options;
    options.clock = std::move(clock);
    return options;
}
}  // namespace

// Members are initialised in declaration order, so clock_ exists before ctx_ takes its share of
// it.
HeadlessShell::HeadlessShell(WindowOptions options, double frame_step_s)
    : clock_(std::make_shared<ManualClock>()),
      ctx_(std::make_unique<gui::Context>(with_clock(clock_))),
      frame_step_s_(frame_step_s),
      title_(std::move(options.title)) {
    ctx_->set_sinks(this);
    driver_ = std::make_unique<FrameDriver>(*ctx_, &storage_);
    window_.content_rect = gui::Rect::from_min_size({0.0f, 0.0f}, options.inner_size);
    window_.focused = true;
    window_.maximized = false;
    window_.minimized = false;
    window_.fullscreen = false;
}

HeadlessShell::~HeadlessShell() = default;

std::optional<std::string> HeadlessShell::clipboard_text() {
    if (clipboard_.empty()) return std::nullopt;
    return clipboard_;
}

const gui::FrameOutput& HeadlessShell::frame(const gui::Context::Ui& ui) {
    // The first frame runs at the clock's starting time; with the default step, the third runs
    // 2/60 s later.
    if (!first_frame_) clock_->advance(frame_step_s_);
    first_frame_ = false;
    gui::RawInput input = std::move(pending_);
    pending_ = gui::RawInput{};
    // Hovered files stay until hover_files replaces them, while events last one frame. The copy
    // must be taken before input is moved into the driver.
    pending_.hovered_files = input.hovered_files;
    input.viewport = window_;
    // The exchange makes a close request visible to one frame only.
    input.viewport.close_requested = std::exchange(close_requested_, false);
    FrameActions actions = driver_->run(std::move(input), ui);
    // Applied after the run, so the ui sees a changed window state from the next frame on.
    for (const gui::ViewportCommand& c : actions.commands) apply(c);
    if (actions.close) closed_ = true;
    return ctx_->output();
}

// Command types without a branch here are ignored.
void HeadlessShell::apply(const gui::ViewportCommand& command) {
    using C = gui::ViewportCommand;
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::Maximize>) {
                window_.maximized = c.on;
                window_.minimized = false;
            } else if constexpr (std::is_same_v<T, C::Minimize>) {
                // The maximized flag is kept, so a window can be both until a Maximize or Restore.
                window_.minimized = true;
            } else if constexpr (std::is_same_v<T, C::Restore>) {
                window_.maximized = false;
                window_.minimized = false;
            } else if constexpr (std::is_same_v<T, C::StartMove>) {
                drags_.push_back(std::nullopt);
            } else if constexpr (std::is_same_v<T, C::StartResize>) {
                drags_.push_back(c.direction);
            } else if constexpr (std::is_same_v<T, C::SetCursor>) {
                cursor_ = c.icon;
            } else if constexpr (std::is_same_v<T, C::SetTitle>) {
                title_ = c.title;
            }
        },
        command.command);
}

}  // namespace velmora::window
