// The workspace page over the demo study, with one note selected and the playhead inside
// the piece, for screenshots of the score pane, keyboard strip and roll under Xvfb:
// score_host light|dark DUMP_FILE. Nothing is heard. The dump lists the presented
// accessibility nodes (role, label, "x y w h" a line), rewritten whenever they change.
#include <cstdio>
#include <string>
#include <string_view>

#include "../tests/access_dump.hpp"
#include "velmora/base/tracked_thread.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    using namespace velmora;
    if (argc != 3 || (std::string_view(argv[1]) != "light" && std::string_view(argv[1]) != "dark")) {
        std::fprintf(stderr, "usage: velmora-score-host light|dark DUMP_FILE\n");
        return 2;
    }
    const app::Appearance look = std::string_view(argv[1]) == "dark" ? app::Appearance::Dark : app::Appearance::Light;
    window::MemoryStorage storage;
    app::save_settings(storage, look, {});
    window::WindowOptions options{"Velmora score", {1440.0f, 900.0f}, {990.0f, 690.0f}, "velmora-score", {}};
    auto shell = window::WindowShell::open(options, &storage);
    if (!shell) {
        std::fprintf(stderr, "velmora-score-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    app::App::Options app_options{&storage, std::nullopt,
                                  [](const char*) -> std::optional<std::string> { return std::nullopt; }, nullptr};
    app_options.transport = app::TransportServices{};
    app::App application((*shell)->context(), app::workspace::root_layout, std::move(app_options));
    bool started = false;
    const std::string dump = argv[2];
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            if (!started) {
                started = true;
                application.perform_action(app::action::Demo{}, ctx);
                application.view_mut().start_screen_open = false;
                const project::Project& p = application.session().project();
                application.apply_command(app::cmd::SelectNote{p.notes[12].id}, ctx);
                application.apply_command(app::cmd::Seek{p.clock.seconds_at_tick(p.notes[20].start) + 0.01}, ctx);
            }
            application.logic_step(ctx);
            application.ui_step(ctx);
            app::test::write_access_dump(ctx.accessibility(), dump, last);
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    return 0;
}
