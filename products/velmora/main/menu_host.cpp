// A window with only the kit title bar and the application's menu bar over an application,
// for checks under Xvfb: menu_host light|dark DUMP_FILE. The dump lists the presented
// accessibility nodes (role, label, "x y w h"), rewritten whenever they change.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "velmora/base/tracked_thread.hpp"
#include "../tests/menu_host.hpp"
#include "../tests/access_dump.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/window/environment.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

using namespace velmora;

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    if (argc != 3 || (std::string_view(argv[1]) != "light" && std::string_view(argv[1]) != "dark")) {
        std::fprintf(stderr, "usage: velmora-menu-host light|dark DUMP_FILE\n");
        return 2;
    }
    const app::Appearance look = std::string_view(argv[1]) == "dark" ? app::Appearance::Dark : app::Appearance::Light;
    window::MemoryStorage storage;
    app::save_settings(storage, look, {});
    window::WindowOptions options{"Velmora menus", {1000.0f, 640.0f}, {640.0f, 480.0f}, "velmora-menus", {}};
    auto shell = window::WindowShell::open(options, &storage);
    if (!shell) {
        std::fprintf(stderr, "velmora-menu-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    app::test::MenuPage page;
    app::App application((*shell)->context(), std::ref(page),
                         app::App::Options{&storage, std::nullopt,
                                           // Only the language passes through, to look at the menus in it.
                                           [](const char* name) -> std::optional<std::string> {
                                               if (std::string_view(name) != "VELMORA_LANGUAGE") return std::nullopt;
                                               return window::process_environment()(name);
                                           },
                                           nullptr});
    application.recent_mut() = {{"/home/pianist/Songs/Clair de lune.wav", app::RecordingMode::Song},
                                {"/home/pianist/Takes/warm-up.mid", app::RecordingMode::Keyboard}};
    const std::string dump = argv[2];
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            application.logic_step(ctx);
            application.ui_step(ctx);
            page.passes.clear();
            app::test::write_access_dump(ctx.accessibility(), dump, last);
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    return 0;
}
