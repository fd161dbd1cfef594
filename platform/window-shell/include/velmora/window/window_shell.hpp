#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/gui/color.hpp"
#include "velmora/window/frame_driver.hpp"

namespace velmora::window {

struct ShellError {
    std::string detail;
};
inline std::string message(const ShellError& e) { return e.detail; }

// The real window: SDL2 with an OpenGL 3.3 core context, undecorated (the application
// draws its own title bar and hands drags to the window manager). The loop sleeps until
// input arrives or the earliest repaint request is due; a request from another thread
// wakes it with an SDL user event.
class WindowShell {
public:
    // The clear colour behind the painted layers, asked each frame.
    using Background = std::function<gui::Color32(gui::Context&)>;

    static std::expected<std::unique_ptr<WindowShell>, ShellError> open(const WindowOptions& options,
                                                                        gui::Storage* storage);
    ~WindowShell();
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    gui::Context& context();
    // The window's X11 id; none on other window systems.
    std::optional<std::uint64_t> x11_window_id() const;
    // Runs frames until the window closes (a close request the frames do not refuse, or
    // a Close command).
    void run(const gui::Context::Ui& ui, const Background& background);

    // Where the window's move and resize hand-offs go; by default an X11 client message
    // to the root window. Tests and other window systems set their own.
    using MoveResizeSender = std::function<void(const MoveResizeMessage&)>;
    void set_move_resize_sender(MoveResizeSender sender);

    struct State;

private:
    explicit WindowShell(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::window
