// The program's window with one of its dialogs open over the workspace page, for checks
// under Xvfb: dialog_host DIALOG light|dark DUMP_FILE, DIALOG one of unsaved, retry, error,
// chord, tempo, settings, replace (the question before a save replaces an existing file). The window has the program's own options (title, class, sizes,
// icon). The dump lists the presented accessibility nodes and whether the dialog is open
// ("dialog", "open" or "closed"), rewritten whenever they change.
#include <cstdio>
#include <string>
#include <string_view>

#include "velmora/base/tracked_thread.hpp"
#include "../tests/access_dump.hpp"
#include "velmora/app/state/app.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/window/frame_driver.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

using namespace velmora;

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    const std::string_view dialog = argc == 4 ? argv[1] : "";
    const std::string_view theme = argc == 4 ? argv[2] : "";
    const bool known = dialog == "unsaved" || dialog == "retry" || dialog == "error" || dialog == "chord" ||
                       dialog == "tempo" || dialog == "settings" || dialog == "replace";
    if (!known || (theme != "light" && theme != "dark")) {
        std::fprintf(stderr,
                     "usage: velmora-dialog-host unsaved|retry|error|chord|tempo|settings|replace light|dark DUMP_FILE\n");
        return 2;
    }
    window::MemoryStorage storage;
    app::save_settings(storage, theme == "dark" ? app::Appearance::Dark : app::Appearance::Light, {});
    auto shell = window::WindowShell::open(app::build_native_options(), &storage);
    if (!shell) {
        std::fprintf(stderr, "velmora-dialog-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    const app::Action held = dialog == "retry" ? app::Action{app::action::Analyse{}} : app::Action{app::action::Quit{}};
    const app::StatusLine error = app::StatusLine::error(
        "error.open", "The recording could not be read: the file ends inside the header of its third chunk, "
                      "after 4,096 of 1,048,576 announced bytes.");
    const app::ReplaceQuestion replace{3, "/home/pianist/Projects/Nocturne in E minor.vmora"};
    const auto layout = [&](gui::Context& ctx, const app::ViewContext& vc, app::ViewState& view) {
        app::ViewContext shown = vc;
        if (dialog == "unsaved" || dialog == "retry") shown.pending = &held;
        if (dialog == "error") shown.status = &error;
        if (dialog == "replace") shown.replace = &replace;
        return app::workspace::root_layout(ctx, shown, view);
    };
    app::App application((*shell)->context(), layout,
                         app::App::Options{&storage, std::nullopt,
                                           [](const char*) -> std::optional<std::string> { return std::nullopt; },
                                           nullptr});
    app::ViewState& view = application.view_mut();
    view.start_screen_open = false;
    view.error_details_open = dialog == "error";
    view.settings_open = dialog == "settings";
    if (dialog == "chord") view.chord_edit = app::ChordEditRequest{1920, "Am7"};
    if (dialog == "tempo") view.clock_dialog = app::ClockDialog{true, 96.0f, 3, 4};
    const std::string dump = argv[3];
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            application.logic_step(ctx);
            application.ui_step(ctx);
            const app::ViewState& now = application.view();
            const bool open = now.error_details_open || now.settings_open || now.chord_edit || now.clock_dialog.open ||
                              dialog == "unsaved" || dialog == "retry" || dialog == "replace";
            app::test::write_access_dump(ctx.accessibility(), dump, last, open ? "dialog\topen\t\n" : "dialog\tclosed\t\n");
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    return 0;
}
