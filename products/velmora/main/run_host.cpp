// The whole program in its window for runs under Xvfb, with two test seams: the
// accessibility dump (role, label, "x y w h" a line, rewritten whenever it changes) and file
// dialogs answered in order from the command line instead of the desktop's dialog helper.
// Usage: velmora-run-host DUMP_FILE [DIALOG_ANSWER...]
#include <cstdio>
#include <string>

#include "../tests/access_dump.hpp"
#include "velmora/app/state/settings_file.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/environment.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

using namespace velmora;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-run-host DUMP_FILE [DIALOG_ANSWER...]\n");
        return 2;
    }
    const window::EnvLookup getenv = window::process_environment();
    const std::unique_ptr<window::FileStorage> storage = app::open_settings_storage(getenv);
    auto shell = window::WindowShell::open(app::build_native_options(), storage.get());
    if (!shell) {
        std::fprintf(stderr, "velmora-run-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    window::RecordingDesktopServices desktop;
    for (int i = 2; i < argc; ++i) desktop.queue_dialog_answer(std::filesystem::path(argv[i]));
    app::App application((*shell)->context(),
                         app::App::Options{storage.get(), std::nullopt, app::workspace::root_layout, getenv, &desktop});
    app::AppDriver driver(application, storage.get(), [&] {
        if (storage) (void)storage->flush();
    });
    const std::string dump = argv[1];
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            driver.pass(ctx);
            app::test::write_access_dump(ctx.accessibility(), dump, last);
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    driver.exit();
    return 0;
}
