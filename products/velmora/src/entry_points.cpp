/*
 * Wires the command line to the real program: one callback runs the smoke test, the other opens
 * the window and stays in its loop until it closes. run_window builds settings storage, shell,
 * desktop services, App and driver in that order, as the later ones hold pointers or references to
 * the earlier ones, and locals are destroyed in reverse. The storage may be null, so its uses here
 * are guarded.
 */
#include <iostream>

#include "velmora/app/command_line.hpp"
#include "velmora/app/state/settings_file.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/engine/acceptance_smoke.hpp"
#include "velmora/engine/scratch_folder.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

namespace velmora::app {
namespace {

std::expected<void, window::ShellError> run_window(std::optional<std::filesystem::path> start_path) {
    const window::EnvLookup getenv = window::process_environment();
    // What a save or an analysis left when the program died; none of a running instance.
    (void)scratch::remove_stale_folders();
    const std::unique_ptr<window::FileStorage> storage = open_settings_storage(getenv);
    auto shell = window::WindowShell::open(build_native_options(), storage.get());
    if (!shell) return std::unexpected(std::move(shell.error()));
    // The file dialogs stay above the window they were opened from.
    const std::unique_ptr<window::DesktopServices> desktop =
        file_dialog::parented(window::system_desktop_services(), {(*shell)->x11_window_id()});
    App::Options options{storage.get(), std::move(start_path), getenv, desktop.get()};
    // Runs in the UI pass after the layout; a path returned here becomes the status line about
    // update settings that were reset.
    options.update_step = [](gui::Context& ctx) {
        update::UpdateDialog::update(ctx, "velmora", kProductVersion);
        return update::UpdateDialog::take_prefs_set_aside(ctx);
    };
    if (storage) options.settings_set_aside = storage->set_aside();
    if (storage && !storage->writable()) options.settings_unwritable = storage->folder();
    App app((*shell)->context(), workspace::root_layout, std::move(options));
    // The callback captures app and storage by reference, so the driver must not outlive them. A
    // failed flush goes to stderr each time, but App shows it in the window once.
    AppDriver driver(app, storage.get(), [&] {
        if (!storage) return;
        if (auto written = storage->flush(); !written) {
            std::cerr << message(written.error()) << '\n';
            app.settings_not_saved(storage->folder());
        }
    });
    (*shell)->run([&](gui::Context& ctx) { driver.pass(ctx); },
                  [](gui::Context&) { return ShellHooks::clear_colour32(); });
    driver.exit();
    return {};
}

}  // namespace

EntryPoints program_entry_points() {
    EntryPoints entry;
    entry.acceptance_smoke = [](const std::filesystem::path& output_dir) {
        return smoke::run_acceptance_smoke(output_dir);
    };
    entry.run_app = run_window;
    return entry;
}

}  // namespace velmora::app
