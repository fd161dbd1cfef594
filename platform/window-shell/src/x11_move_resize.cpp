/*
 * Talks to the X server through Xlib, using the native handles and raw X events that SDL exposes.
 * Functions given a window first ask SDL for its display and window id; those given a message read
 * the XEvent inside it. Both check the subsystem before touching the X11 member of the union, and
 * answer with nothing otherwise. No state is kept here between calls, but the I/O error handler is
 * process-wide.
 */
#include "x11_move_resize.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora::window {

void send_x11_move_resize(SDL_Window* window, const MoveResizeMessage& m) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads this version to learn the struct layout the caller was built with,
    // so it must be filled in before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    // A button press gives this client an implicit pointer grab. The window manager cannot grab
    // the pointer for its drag until that is released, so this comes before the message.
    XUngrabPointer(display, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = info.info.x11.window;
    ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    // Format 32 means the payload is read as longs from data.l, even where a long has 64 bits.
    ev.xclient.format = 32;
    for (std::size_t i = 0; i < m.data.size(); ++i) ev.xclient.data.l[i] = m.data[i];
    XSendEvent(display, XDefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // Xlib queues requests on the client side; without the flush the message could wait there
    // while the drag should already be starting.
    XFlush(display);
}

std::optional<std::uint64_t> x11_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return static_cast<std::uint64_t>(info.info.x11.window);
}

namespace {

// Xlib ends the process itself if this returns, so it never does.
[[noreturn]] int x11_connection_lost(Display*) {
    static constexpr char text[] = "window: the connection to the X display was lost\n";
    // quick_exit does not promise to flush stdio, so buffered output is written out first.
    std::fflush(nullptr);
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    std::quick_exit(1);
}

}  // namespace

void end_process_on_x11_loss() { XSetIOErrorHandler(&x11_connection_lost); }

}  // namespace velmora::window

namespace velmora::window {

std::optional<gui::Vec2> x11_primary_press(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& ev = msg.msg.x11.event;
    if (ev.type != ButtonPress || ev.xbutton.button != Button1) return std::nullopt;
    return gui::Vec2{static_cast<float>(ev.xbutton.x), static_cast<float>(ev.xbutton.y)};
}

std::optional<std::uint32_t> x11_button_time(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& ev = msg.msg.x11.event;
    if (ev.type != ButtonPress && ev.type != ButtonRelease) return std::nullopt;
    return static_cast<std::uint32_t>(ev.xbutton.time);
}

}  // namespace velmora::window

namespace velmora::window {

std::optional<bool> x11_drag_hover(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& ev = msg.msg.x11.event;
    if (ev.type != ClientMessage || ev.xclient.display == nullptr) return std::nullopt;
    char* name = XGetAtomName(ev.xclient.display, ev.xclient.message_type);
    if (name == nullptr) return std::nullopt;
    // This views the string Xlib allocated, so the comparisons must finish before XFree.
    const std::string_view n = name;
    std::optional<bool> hover;
    if (n == "XdndEnter" || n == "XdndPosition") hover = true;
    if (n == "XdndLeave" || n == "XdndDrop") hover = false;
    XFree(name);
    return hover;
}

}  // namespace velmora::window
