/*
 * Opens a borderless SDL window with an OpenGL 3.3 context and runs the gui in it. open builds
 * everything into a State, whose destructor also cleans up when a later step fails. run then
 * loops: it waits for events, gathers them into one RawInput, lets FrameDriver run the ui, applies
 * the resulting viewport commands and paints. Moves and resizes are handed to the window manager,
 * which hides the button's release and the next press from SDL; flags in State carry that from one
 * turn of the loop to the next.
 */
#include "velmora/window/window_shell.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "sdl_input.hpp"
#include "window_icon.hpp"
#include "x11_move_resize.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/renderer.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::window {

namespace {

// Call it right after the failure, as a later SDL call may overwrite the error text.
std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// The video drivers SDL may use: a window on an X11 or a Wayland display, never an offscreen
// window nobody sees. Wayland is asked for only where a compositor's socket can be named, since the
// Wayland client library complains on standard error when it cannot even look for one.
const char* video_drivers() {
    // SDL tries the names in this order, so X11 is used where both displays work.
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr || std::getenv("XDG_RUNTIME_DIR") != nullptr;
    return wayland ? "x11,wayland" : "x11";
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads its DRI driver when SDL closes the display, and some of the driver's allocations
// are held only by the driver's own globals: the leak check at exit then finds them unreachable
// and cannot even name the module they came from. Under the address checker the loaded driver
// gets one more reference, so it stays mapped until the process ends.
void keep_gl_driver_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // RTLD_NOLOAD adds a reference to a module that is already mapped and loads nothing
            // new. The handle is dropped on purpose, so that reference is not given back.
            if (name.ends_with("_dri.so")) static_cast<void>(dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD));
            return 0;
        },
        nullptr);
}
#endif

// Receives what the gui asks of the platform. A cursor is just noted in wanted; run shows it once
// the frame is over, so the last request of a frame wins.
class SdlSinks : public gui::PlatformSinks {
public:
    void set_clipboard_text(std::string_view text) override { SDL_SetClipboardText(std::string(text).c_str()); }
    std::optional<std::string> clipboard_text() override {
        if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
        // SDL allocates this text for the caller, so it is copied and then released with SDL_free.
        char* text = SDL_GetClipboardText();
        std::optional<std::string> out;
        if (text != nullptr) out = std::string(text);
        SDL_free(text);
        return out;
    }
    void open_url(std::string_view url) override {
        // Made at the first link and kept for later ones.
        if (!desktop) desktop = system_desktop_services();
        if (auto opened = desktop->open_web_page(url); !opened) {
            std::fprintf(stderr, "window: cannot open %s: %s\n", std::string(url).c_str(), opened.error().detail.c_str());
        }
    }
    void set_cursor_icon(gui::CursorIcon icon) override { wanted = icon; }

    std::unique_ptr<DesktopServices> desktop;
    gui::CursorIcon wanted = gui::CursorIcon::Default;
};

}  // namespace

// Owns the window and what is drawn with it. driver refers to ctx and is declared after it, so it
// is destroyed first.
struct WindowShell::State {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    std::unique_ptr<gui::Context> ctx;
    std::unique_ptr<FrameDriver> driver;
    std::unique_ptr<gui::Renderer> renderer;
    SdlSinks sinks;
    Uint32 wake_event = 0;
    // Indexed by SDL_SystemCursor. show_cursor creates an entry on first use, and the destructor
    // frees it.
    std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cursors{};
    gui::CursorIcon shown_cursor = gui::CursorIcon::Default;
    // When set, it takes the move and resize messages in place of send_x11_move_resize.
    MoveResizeSender move_resize;
    std::vector<const gui::ShapeList*> lists;
    // A drag handed to the window manager never reports its release to us.
    bool release_primary_next = false;
    // SDL then drops the next primary press: it is read from the X11 event instead.
    bool press_from_x11 = false;
    // Button times by the X server's clock. SDL hands over each raw X event just before the
    // events it makes of it, so a button time holds until SDL's button event or the next raw one.
    ServerEventClock server_clock;
    std::optional<std::uint32_t> button_time;
    // Something is dragged over the window (XDND tells no paths before the drop).
    bool drag_hover = false;
    ImeComposition ime;

    ~State() {
        // The wake function goes first, so a late repaint request does not push an event into SDL
        // while it shuts down. ctx is still null if open failed early.
        if (ctx) ctx->repaint_signal()->set_wake({});
        // GL objects have to be released while their context exists, so fonts and renderer go
        // before SDL_GL_DeleteContext.
        if (renderer) {
            gui::fonts(*ctx).detach_gl();
            renderer.reset();
        }
        for (SDL_Cursor* c : cursors) {
            if (c != nullptr) SDL_FreeCursor(c);
        }
        if (gl != nullptr) SDL_GL_DeleteContext(gl);
        if (window != nullptr) SDL_DestroyWindow(window);
        // Matches the SDL_InitSubSystem in open, which creates a State only after that call
        // succeeded.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Hands a drag to the window manager: a move without a direction, otherwise a resize from that
    // side.
    void start_native_drag(std::optional<gui::ResizeDirection> direction) {
        // The window manager has to grab the pointer itself, which it cannot do while SDL still
        // holds it.
        SDL_CaptureMouse(SDL_FALSE);
        int x = 0;
        int y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        const MoveResizeMessage m =
            move_resize_message(direction, {0.0f, 0.0f}, {static_cast<float>(x), static_cast<float>(y)});
        if (move_resize) {
            move_resize(m);
        } else {
            send_x11_move_resize(window, m);
        }
        // Both flags are for run: the next turn of its loop makes up the missing release, and the
        // next primary press is taken from the raw X11 event.
        release_primary_next = true;
        press_from_x11 = true;
    }

    void show_cursor(gui::CursorIcon icon) {
        // Repeated requests for the same icon cost no SDL call. Since None is remembered too, the
        // next other icon passes this check and turns the cursor back on.
        if (icon == shown_cursor) return;
        shown_cursor = icon;
        if (icon == gui::CursorIcon::None) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_ShowCursor(SDL_ENABLE);
        const SDL_SystemCursor kind = system_cursor_of(icon);
        SDL_Cursor*& cursor = cursors[static_cast<std::size_t>(kind)];
        if (cursor == nullptr) cursor = SDL_CreateSystemCursor(kind);
        // If SDL cannot create the cursor, the previous one stays.
        if (cursor != nullptr) SDL_SetCursor(cursor);
    }

    // Carries out one command from a finished frame. Command types not named here are ignored.
    void apply(const gui::ViewportCommand& command) {
        using C = gui::ViewportCommand;
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, C::Maximize>) {
                    if (c.on) {
                        SDL_MaximizeWindow(window);
                    } else {
                        SDL_RestoreWindow(window);
                    }
                } else if constexpr (std::is_same_v<T, C::Minimize>) {
                    SDL_MinimizeWindow(window);
                } else if constexpr (std::is_same_v<T, C::Restore>) {
                    SDL_RestoreWindow(window);
                } else if constexpr (std::is_same_v<T, C::StartMove>) {
                    start_native_drag(std::nullopt);
                } else if constexpr (std::is_same_v<T, C::StartResize>) {
                    start_native_drag(c.direction);
                } else if constexpr (std::is_same_v<T, C::SetCursor>) {
                    // Goes the same way as a cursor set during the frame: run calls show_cursor
                    // after the last command.
                    sinks.wanted = c.icon;
                } else if constexpr (std::is_same_v<T, C::SetTitle>) {
                    SDL_SetWindowTitle(window, c.title.c_str());
                }
            },
            command.command);
    }

    gui::ViewportInfo viewport_info(bool close_requested) const {
        gui::ViewportInfo v;
        int w = 0;
        int h = 0;
        // This is the size in window units, not pixels; the two differ on a high-density display,
        // and run passes the ratio as pixels_per_point.
        SDL_GetWindowSize(window, &w, &h);
        v.content_rect = gui::Rect::from_min_size({0.0f, 0.0f}, {static_cast<float>(w), static_cast<float>(h)});
        const Uint32 flags = SDL_GetWindowFlags(window);
        v.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
        v.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        v.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
        v.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        v.close_requested = close_requested;
        return v;
    }
};

std::expected<std::unique_ptr<WindowShell>, ShellError> WindowShell::open(const WindowOptions& options,
                                                                          gui::Storage* storage) {
    if (!options.app_id.empty()) {
        // SDL reads the X11 class and the Wayland app id from the environment, not from its
        // hints; the window opens before the program starts any thread.
        ::setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
        ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 1);
    }
    // The title bar's double click and its widgets see every press: no hit-test.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Long compositions then arrive as SDL_TEXTEDITING_EXT with allocated text, which run has to
    // free.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // Must come before SDL_InitSubSystem. The override priority makes this list win over an
    // SDL_VIDEODRIVER set in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, video_drivers(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return std::unexpected(ShellError{sdl_error("no X11 or Wayland display to open the window on")});
    }
    end_process_on_x11_loss();
    auto state = std::make_unique<State>();

    // SDL reads these attributes when it creates the window and the context, so they are set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Hidden until the setup below is done. Without a system border, dragging goes through the
    // StartMove and StartResize commands.
    state->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     static_cast<int>(options.inner_size.x), static_cast<int>(options.inner_size.y),
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS |
                                         SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (state->window == nullptr) return std::unexpected(ShellError{sdl_error("cannot open the window")});
    SDL_SetWindowMinimumSize(state->window, static_cast<int>(options.min_inner_size.x),
                             static_cast<int>(options.min_inner_size.y));
    const auto log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
    // An icon that cannot be decoded is no error: the window opens without it.
    if (auto icon = decode_icon_png(options.icon_png, log)) {
        // The surface borrows the icon's pixels, so it must be freed before icon leaves scope. The
        // pitch is four bytes per pixel, 128 for an icon 32 wide.
        if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon->pixels.data(), icon->width, icon->height, 32,
                                                                      icon->width * 4, SDL_PIXELFORMAT_RGBA32)) {
            SDL_SetWindowIcon(state->window, surface);
            SDL_FreeSurface(surface);
        }
    }
    state->gl = SDL_GL_CreateContext(state->window);
    if (state->gl == nullptr) return std::unexpected(ShellError{sdl_error("cannot make an OpenGL 3.3 context")});
    SDL_GL_MakeCurrent(state->window, state->gl);
    // Ties the buffer swap to the display's refresh, which keeps run from drawing faster than the
    // screen can show.
    SDL_GL_SetSwapInterval(1);
#if defined(__SANITIZE_ADDRESS__)
    keep_gl_driver_loaded();
#endif

    state->ctx = std::make_unique<gui::Context>();
    state->ctx->set_sinks(&state->sinks);
    // Needs the context made current above.
    auto renderer = gui::Renderer::create();
    if (!renderer) return std::unexpected(ShellError{"cannot start the renderer: " + gui::message(renderer.error())});
    state->renderer = std::move(*renderer);
    gui::fonts(*state->ctx).attach_gl();

    state->wake_event = SDL_RegisterEvents(1);
    // SDL returns -1 as an unsigned value when it has no event numbers left; the signal then gets
    // no wake function.
    if (state->wake_event != static_cast<Uint32>(-1)) {
        const Uint32 type = state->wake_event;
        // Ends the wait in run when a repaint is requested. SDL_PushEvent may be called from other
        // threads, and the type is captured by value, so the function does not reach into State.
        state->ctx->repaint_signal()->set_wake([type] {
            SDL_Event e{};
            e.type = type;
            SDL_PushEvent(&e);
        });
    }
    state->driver = std::make_unique<FrameDriver>(*state->ctx, storage);
    // Off by default in SDL. run needs these raw events for button times, the press SDL drops and
    // drags over the window.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_ShowWindow(state->window);
    SDL_StartTextInput();
    return std::unique_ptr<WindowShell>(new WindowShell(std::move(state)));
}

WindowShell::WindowShell(std::unique_ptr<State> state) : state_(std::move(state)) {}
WindowShell::~WindowShell() = default;

gui::Context& WindowShell::context() { return *state_->ctx; }

std::optional<std::uint64_t> WindowShell::x11_window_id() const { return x11_window_of(state_->window); }

void WindowShell::set_move_resize_sender(MoveResizeSender sender) { state_->move_resize = std::move(sender); }

// Returns once a frame's actions say close. A close request from the window system is merely
// passed to that frame as input and does not end the loop by itself.
void WindowShell::run(const gui::Context::Ui& ui, const Background& background) {
    State& s = *state_;
    bool closed = false;
    bool first = true;
    while (!closed) {
        gui::RawInput input;
        bool close_requested = false;
        bool skip_sdl_press = false;
        // The first turn draws at once, without waiting for an event.
        bool wanted = first;
        first = false;
        // Makes up the release the window manager kept to itself; otherwise the gui would go on
        // treating the button as held.
        if (s.release_primary_next) {
            int x = 0;
            int y = 0;
            SDL_GetMouseState(&x, &y);
            gui::PointerButtonEvent release;
            release.position = {static_cast<float>(x), static_cast<float>(y)};
            release.pressed = false;
            input.events.emplace_back(std::in_place_type<gui::PointerButtonEvent>, release);
            s.release_primary_next = false;
            wanted = true;
        }
        // Puts one event into this turn's input and sets wanted if a frame is due. Each path that
        // adds input sets wanted, so nothing is lost when the loop continues without a frame.
        auto take = [&](SDL_Event& e) {
            if (e.type == SDL_QUIT ||
                (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
                close_requested = true;
            }
            // Raw X11 events: only a press SDL drops and drag hover changes run a frame.
            if (e.type == SDL_SYSWMEVENT) {
                if (e.syswm.msg == nullptr) return;
                s.button_time = x11_button_time(*e.syswm.msg);
                if (s.press_from_x11) {
                    if (auto at = x11_primary_press(*e.syswm.msg)) {
                        gui::PointerButtonEvent press;
                        press.position = *at;
                        press.modifiers = modifiers_of(static_cast<Uint16>(SDL_GetModState()));
                        // Relies on x11_button_time having given a time for this same message a
                        // few lines up.
                        press.age_s = s.server_clock.age_s(*s.button_time, e.syswm.timestamp, SDL_GetTicks());
                        input.events.emplace_back(std::in_place_type<gui::PointerButtonEvent>, press);
                        s.press_from_x11 = false;
                        // Valid for this turn only: it swallows SDL's own report of the press if
                        // that is drained in the same batch.
                        skip_sdl_press = true;
                        wanted = true;
                    }
                }
                if (auto hover = x11_drag_hover(*e.syswm.msg); hover && *hover != s.drag_hover) {
                    s.drag_hover = *hover;
                    wanted = true;
                }
                return;
            }
            if (e.type == SDL_DROPFILE || e.type == SDL_DROPCOMPLETE) s.drag_hover = false;
            // When SDL did see the press after all, it is not counted twice.
            if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && skip_sdl_press) {
                skip_sdl_press = false;
                wanted = true;
                return;
            }
            // Shows whether translate_event added something. Without the check, back() could be an
            // older event, or the list could be empty.
            const std::size_t before = input.events.size();
            translate_event(e, 1.0f, s.ime, input);
            if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
                // Taking the time out makes it serve one button event at most.
                const std::optional<std::uint32_t> at = std::exchange(s.button_time, std::nullopt);
                auto* b = input.events.size() > before ? std::get_if<gui::PointerButtonEvent>(&input.events.back()) : nullptr;
                if (at && b != nullptr) b->age_s = s.server_clock.age_s(*at, e.button.timestamp, SDL_GetTicks());
            }
            // SDL leaves this string to the receiver. It is freed here, after translate_event has
            // read it.
            if (e.type == SDL_DROPFILE) SDL_free(e.drop.file);
            if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
            // Wakes, window changes and input all run a frame.
            wanted = true;
        };
        SDL_Event e;
        const double wait = wanted ? 0.0 : s.driver->wait_seconds();
        bool got = false;
        if (wait > 0.0) {
            // An infinite wait becomes -1, for no timeout. Rounding up matters for short waits:
            // 0.0004 s becomes 1 ms, where 0 would keep the loop spinning. The cap of 3.6e6 ms,
            // one hour, keeps the value within int.
            const int ms = std::isinf(wait) ? -1 : static_cast<int>(std::min(std::ceil(wait * 1000.0), 3.6e6));
            got = ms < 0 ? SDL_WaitEvent(&e) == 1 : SDL_WaitEventTimeout(&e, ms) == 1;
        } else {
            got = SDL_PollEvent(&e) == 1;
        }
        if (got) {
            // The rest of the queue is drained too, so a burst of events costs one frame rather
            // than one each.
            take(e);
            while (SDL_PollEvent(&e) == 1) take(e);
        }
        // Raw X11 events that change nothing end up here and go back to waiting.
        if (!wanted && !s.driver->repaint_due()) continue;

        // One entry without a path while something is dragged over the window.
        if (s.drag_hover) input.hovered_files.assign(1, std::string());
        input.modifiers = modifiers_of(static_cast<Uint16>(SDL_GetModState()));
        int w = 0;
        int h = 0;
        int pw = 0;
        int ph = 0;
        SDL_GetWindowSize(s.window, &w, &h);
        SDL_GL_GetDrawableSize(s.window, &pw, &ph);
        // A drawable 2000 pixels wide in a window of 1000 gives 2.0. A width of zero would divide
        // by zero, so it counts as 1.0.
        input.pixels_per_point = w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
        input.viewport = s.viewport_info(close_requested);

        FrameActions actions = s.driver->run(std::move(input), ui);
        // Commands run after the frame that issued them, so the release made up for a StartMove
        // reaches the gui in the next one.
        for (const gui::ViewportCommand& c : actions.commands) s.apply(c);
        s.show_cursor(s.sinks.wanted);
        // Leaves before painting, so the closing frame is not shown.
        if (actions.close) {
            closed = true;
            break;
        }

        gui::Fonts& fonts = gui::fonts(*s.ctx);
        // Done after the ui ran and before render, so that glyphs first used in this frame are in
        // the texture.
        fonts.upload_atlas();
        const gui::Color32 bg = background ? background(*s.ctx) : gui::Color32::from_rgb(0, 0, 0);
        // The viewport is in pixels, hence the drawable size and not the window size.
        glViewport(0, 0, pw, ph);
        // GL takes colour parts from 0 to 1: 51 becomes 0.2. Without a background function the
        // colour is black.
        glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Fills lists with pointers to this frame's shapes, which render then draws in that order.
        gui::paint_layers(*s.ctx).in_paint_order(s.lists);
        s.renderer->render(s.lists, {static_cast<float>(pw), static_cast<float>(ph)}, s.ctx->input().pixels_per_point());
        SDL_GL_SwapWindow(s.window);
    }
}

}  // namespace velmora::window
