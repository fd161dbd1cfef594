#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "velmora/window/frame_driver.hpp"
#include "velmora/window/recording_desktop_services.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::window {

// A clock the test moves.
class ManualClock final : public gui::Clock {
public:
    explicit ManualClock(double start_s = 1000.0) : now_s_(start_s) {}
    double now_seconds() const override { return now_s_.load(); }
    void advance(double seconds) { now_s_.store(now_s_.load() + seconds); }

private:
    std::atomic<double> now_s_;
};

// The shell without a window: the same frame driver over a fixed screen size, input the
// caller scripts, a manual clock, in-memory storage and scripted desktop services (file
// dialogs answer from a queue). Window commands change the simulated window state.
class HeadlessShell : private gui::PlatformSinks {
public:
    explicit HeadlessShell(WindowOptions options = {}, double frame_step_s = 1.0 / 60.0);
    ~HeadlessShell() override;

    gui::Context& context() { return *ctx_; }
    ManualClock& clock() { return *clock_; }
    MemoryStorage& storage() { return storage_; }
    RecordingDesktopServices& desktop() { return desktop_; }

    void event(gui::Event e) { pending_.events.push_back(std::move(e)); }
    void hover_files(std::vector<std::string> paths) { pending_.hovered_files = std::move(paths); }
    void request_close() { close_requested_ = true; }

    // Runs one frame with what was scripted since the last, after moving the clock one step.
    const gui::FrameOutput& frame(const gui::Context::Ui& ui);

    bool closed() const { return closed_; }
    const gui::ViewportInfo& window() const { return window_; }
    const std::string& title() const { return title_; }
    // Moves and resizes handed to the window manager, in order (none = move).
    const std::vector<std::optional<gui::ResizeDirection>>& native_drags() const { return drags_; }
    const std::string& clipboard() const { return clipboard_; }
    gui::CursorIcon cursor() const { return cursor_; }

private:
    void set_clipboard_text(std::string_view text) override { clipboard_ = std::string(text); }
    std::optional<std::string> clipboard_text() override;
    void open_url(std::string_view url) override { (void)desktop_.open_web_page(url); }
    void set_cursor_icon(gui::CursorIcon icon) override { cursor_ = icon; }
    void apply(const gui::ViewportCommand& command);

    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<gui::Context> ctx_;
    MemoryStorage storage_;
    RecordingDesktopServices desktop_;
    std::unique_ptr<FrameDriver> driver_;
    double frame_step_s_;
    bool first_frame_ = true;
    gui::RawInput pending_;
    bool close_requested_ = false;
    bool closed_ = false;
    gui::ViewportInfo window_;
    std::string title_;
    std::vector<std::optional<gui::ResizeDirection>> drags_;
    std::string clipboard_;
    gui::CursorIcon cursor_ = gui::CursorIcon::Default;
};

}  // namespace velmora::window
