// The program's window with its update dialog, for checks under Xvfb:
//   velmora-update-host state STATE light|dark DUMP_FILE
//     the dialog open in one of its ten states over the workspace page;
//   velmora-update-host run DUMP_FILE [VERSION]
//     the workspace page with the update checker of the program running as VERSION (0.1.0
//     unless given), talking to the origin in VELMORA_TEST_UPDATE_ORIGIN and trusting the
//     authority in VELMORA_TEST_UPDATE_CA (both required: this host never reaches the
//     release service); installing replaces the AppImage that APPIMAGE names, as the program
//     does;
//   velmora-update-host serve
//     the update kit's local HTTPS test server: prints its origin, its authority's file and
//     its work folder (where "reply.json" scripts the answers), one a line, and runs until
//     its standard input closes;
//   velmora-update-host file-manager LOG_FILE
//     the file manager's ShowItems on the session bus: appends each call's first address to
//     LOG_FILE, one a line, and runs until its standard input closes.
// The dump lists the presented accessibility nodes and then "update", the state's name,
// whether the dialog is open and, for a download to be installed by hand, "by-hand",
// rewritten whenever they change.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/base/tracked_thread.hpp"
#include "../../../kits/update-kit/tests/settings_for_tests.hpp"
#include "../tests/access_dump.hpp"
#include "velmora/app/product.hpp"
#include "velmora/app/state/app.hpp"
#include "velmora/app/state/settings.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/testing/https_server.hpp"
#include "velmora/testing/session_bus.hpp"
#include "velmora/update/install.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

using namespace velmora;

namespace {

namespace us = update::update_state;

constexpr std::string_view state_names[] = {"idle",        "checking",   "up-to-date", "available",
                                            "downloading", "downloaded", "installing", "ready",
                                            "failed",      "incomplete"};
static_assert(std::size(state_names) == std::variant_size_v<update::UpdateState>);

update::Download offered_release() {
    return update::Download{"0.2.0",     "velmora-0.2.0-linux-x64.AppImage", 48'213'004, std::string(64, 'c'),
                            "https://downloads.corvel-software.com/downloads/velmora/velmora-0.2.0-linux-x64.AppImage",
                            "linux-x64", "x86_64",                           "appimage"};
}

std::optional<update::UpdateState> named_state(std::string_view name) {
    const std::filesystem::path installer = "/home/pianist/.cache/corvel-software/velmora/updates/"
                                            "velmora-0.2.0-linux-x64.AppImage";
    const update::UpdateState states[] = {
        us::Idle{},
        us::Checking{},
        us::UpToDate{},
        us::Available{offered_release()},
        us::Downloading{20'112'000, 48'213'004},
        us::Downloaded{offered_release(), installer, "The file manager could not be started."},
        us::Installing{},
        us::Ready{},
        us::Failed{"Could not resolve host: api.corvel-software.com"},
        us::Incomplete{"Permission denied"},
    };
    for (std::size_t i = 0; i < std::size(state_names); ++i) {
        if (state_names[i] == name) return states[i];
    }
    return std::nullopt;
}

std::string dialog_line(const gui::Context& ctx) {
    const auto dialog = update::UpdateDialog::find(ctx);
    if (!dialog) return "update\tnone\t\n";
    const update::DialogFields f = dialog->snapshot();
    const auto* downloaded = std::get_if<us::Downloaded>(&f.state);
    const bool by_hand = downloaded != nullptr && downloaded->by_hand;
    return "update\t" + std::string(state_names[f.state.index()]) + "\t" + (f.open ? "open" : "closed") +
           (by_hand ? "\tby-hand" : "") + "\n";
}

int file_manager(const std::string& log) {
    testing::FakeFileManager manager;
    if (!manager.ok()) {
        std::fprintf(stderr, "velmora-update-host: no session bus for the file manager\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Standard input closes when the run is over; the calls are written out as they come.
    std::atomic<bool> done{false};
    std::thread watch([&] {
        char ignored[256];
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
        done = true;
    });
    std::size_t written = 0;
    while (!done) {
        const auto calls = manager.calls();
        for (; written < calls.size(); ++written) {
            std::FILE* out = std::fopen(log.c_str(), "a");
            if (out == nullptr) break;
            std::fprintf(out, "%s\n", calls[written].uris.empty() ? "" : calls[written].uris[0].c_str());
            std::fclose(out);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    watch.join();
    return 0;
}

int serve() {
    testing::LocalHttpsServer server;
    if (!server.start_error().empty()) {
        std::fprintf(stderr, "velmora-update-host: %s\n", server.start_error().c_str());
        return 1;
    }
    std::printf("%s\n%s\n%s\n", server.origin().c_str(), server.ca_file().c_str(),
                server.ca_file().parent_path().c_str());
    std::fflush(stdout);
    char ignored[256];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    return 0;
}

// The program's update services with the feed and the download pointed at the test server.
update::UpdateServices test_services(const update::ReleaseSettings& settings) {
    using update::UpdateServices;
    UpdateServices s = UpdateServices::system();
    s.check_job = [settings](UpdateServices::JobLink link, std::string product, std::string version,
                             update::ReleasePlatform platform, bool automatic) {
        return update::update_worker::check_job(std::move(link), std::move(product), std::move(version), platform,
                                                automatic, settings);
    };
    s.download_job = [settings](UpdateServices::JobLink link, std::string product, update::Download download,
                                std::shared_ptr<std::atomic<bool>> cancel) {
        return update::update_worker::download_job(std::move(link), std::move(product), std::move(download),
                                                   std::move(cancel), settings);
    };
    return s;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-update-host state STATE light|dark DUMP_FILE | run DUMP_FILE [VERSION] | serve |\n"
                 "       file-manager LOG_FILE\n"
                 "  STATE: idle checking up-to-date available downloading downloaded installing ready failed "
                 "incomplete\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2) return serve();
    if (mode == "file-manager" && argc == 3) return file_manager(argv[2]);
    const bool run = mode == "run" && (argc == 3 || argc == 4);
    const std::string_view theme = argc == 5 ? argv[3] : "light";
    const std::optional<update::UpdateState> shown = argc == 5 ? named_state(argv[2]) : std::nullopt;
    if (!run && (mode != "state" || !shown || (theme != "light" && theme != "dark"))) return usage();
    const std::string dump = run ? argv[2] : argv[argc - 1];
    // The version this run stands for: the program before an update or after it.
    const std::string version = run && argc == 4 ? argv[3] : std::string(app::kProductVersion);

    update::UpdateServices services = update::UpdateServices::system();
    if (run) {
        const char* origin = std::getenv("VELMORA_TEST_UPDATE_ORIGIN");
        const char* ca = std::getenv("VELMORA_TEST_UPDATE_CA");
        if (origin == nullptr || *origin == '\0' || ca == nullptr || *ca == '\0') {
            std::fprintf(stderr, "velmora-update-host: run needs VELMORA_TEST_UPDATE_ORIGIN and VELMORA_TEST_UPDATE_CA\n");
            return 2;
        }
        services = test_services(update::ReleaseSettingsForTests::make(origin, origin, ca));
    }

    window::MemoryStorage storage;
    app::save_settings(storage, theme == "dark" ? app::Appearance::Dark : app::Appearance::Light, {});
    auto shell = window::WindowShell::open(app::build_native_options(), &storage);
    if (!shell) {
        std::fprintf(stderr, "velmora-update-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    app::App::Options options{&storage, std::nullopt,
                              [](const char*) -> std::optional<std::string> { return std::nullopt; }, nullptr};
    options.update_step = [&services, &version](gui::Context& ctx) {
        update::UpdateDialog::update(ctx, "velmora", version, services);
        return update::UpdateDialog::take_prefs_set_aside(ctx);
    };
    options.version = version;
    app::App application((*shell)->context(), app::workspace::root_layout, std::move(options));
    application.view_mut().start_screen_open = false;
    if (shown) {
        // Registered before the first frame, so the step shows it rather than reading the
        // preferences; the last check is now, so no automatic check falls due.
        update::DialogFields fields;
        fields.prefs = update::Prefs{true, update::prefs::unix_now(), std::nullopt};
        fields.state = *shown;
        fields.product = "velmora";
        fields.version = version;
        fields.open = true;
        update::UpdateDialog::register_in((*shell)->context(), std::move(fields));
    }
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            application.logic_step(ctx);
            application.ui_step(ctx);
            app::test::write_access_dump(ctx.accessibility(), dump, last, dialog_line(ctx));
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    return 0;
}
