// The whole program in its window for runs under Xvfb, with two test seams: the
// accessibility dump (role, label, "x y w h" a line, rewritten whenever it changes) and file
// dialogs answered in order from the command line instead of the desktop's dialog helper.
// After the nodes the dump lists the document's notes ("velm-note", id, pitch, onset and end
// in seconds, velocity), the roll's visible time range ("velm-roll", start and span) and
// whether a job runs ("velm-job"), and every text the status strip has shown so far
// ("velm-status-seen"), so that a short-lived one is not missed between two reads, and the
// start folder and offered name of every save dialog so far ("velm-save-dialog", folder and
// name joined by "|"), and the node with keyboard focus ("velm-focus", its role and label
// joined by "|", and its rectangle). A document of more than 4096 notes lists none of them,
// only their count ("velm-count", which every dump holds). The last line counts the frames
// ("velm-frame": the frame's number, its start in milliseconds after the host's, and how many
// milliseconds the frame before it took), so a script can tell the frame times.
// Usage: velmora-run-host DUMP_FILE [DIALOG_ANSWER...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "velmora/base/tracked_thread.hpp"
#include "../tests/access_dump.hpp"
#include "velmora/app/state/settings_file.hpp"
#include "velmora/engine/scratch_folder.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/piano_roll/view.hpp"
#include "velmora/window/recording_desktop_services.hpp"
#include "velmora/window/environment.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

using namespace velmora;

namespace {

std::string document_lines(const app::App& application, const gui::AccessTree& tree, std::set<std::string>& seen,
                           const window::RecordingDesktopServices& desktop, gui::WidgetId focused) {
    const auto nodes = tree.nodes();
    const auto strip = std::find_if(nodes.begin(), nodes.end(), [](const gui::AccessNode& n) {
        return n.role == gui::AccessRole::Group && n.id == gui::WidgetId::from_key("velm-status");
    });
    if (strip != nodes.end())
        for (const gui::AccessNode& n : nodes)
            if (n.role == gui::AccessRole::Label && strip->rect.contains_rect(n.rect)) seen.insert(n.label);
    const project::Project& p = application.session().project();
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "velm-count\t%zu\t\n", p.notes.size());
    out += line;
    constexpr std::size_t listed_notes = 4096;
    for (const project::Note& n : p.notes.size() <= listed_notes ? std::span(p.notes) : std::span<const project::Note>()) {
        std::snprintf(line, sizeof line, "velm-note\t%llu %u %.4f %.4f %u\t\n", static_cast<unsigned long long>(n.id),
                      unsigned{n.pitch}, p.clock.seconds_at_tick(n.start), p.clock.seconds_at_tick(n.end),
                      unsigned{n.velocity});
        out += line;
    }
    const piano_roll::VisibleRange r =
        piano_roll::visible_range(application.view().roll, std::max(p.end_seconds(), 0.1));
    std::snprintf(line, sizeof line, "velm-roll\t%.6f %.6f\t\nvelm-job\t%d\t\n", r.start, r.span,
                  application.job().idle() ? 0 : 1);
    out += line;
    for (const std::string& text : seen) out.append("velm-status-seen\t").append(text).append("\t\n");
    if (const gui::AccessNode* n = focused.is_none() ? nullptr : tree.find(focused)) {
        std::snprintf(line, sizeof line, "%.0f %.0f %.0f %.0f", n->rect.min.x, n->rect.min.y, n->rect.width(),
                      n->rect.height());
        out.append("velm-focus\t").append(gui::access_role_name(n->role)).append("|").append(n->label);
        out.append("\t").append(line).append("\n");
    }
    for (const window::RecordingDesktopServices::Call& call : desktop.calls()) {
        if (!call.request || call.request->mode != window::FileDialogRequest::Mode::Save) continue;
        out.append("velm-save-dialog\t")
            .append(call.request->start_folder ? call.request->start_folder->string() : std::string())
            .append("|")
            .append(call.request->default_name)
            .append("\t\n");
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-run-host DUMP_FILE [DIALOG_ANSWER...]\n");
        return 2;
    }
    const window::EnvLookup getenv = window::process_environment();
    (void)scratch::remove_stale_folders();
    const std::unique_ptr<window::FileStorage> storage = app::open_settings_storage(getenv);
    auto shell = window::WindowShell::open(app::build_native_options(), storage.get());
    if (!shell) {
        std::fprintf(stderr, "velmora-run-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    window::RecordingDesktopServices desktop;
    for (int i = 2; i < argc; ++i) desktop.queue_dialog_answer(std::filesystem::path(argv[i]));
    app::App::Options options{storage.get(), std::nullopt, getenv, &desktop};
    if (storage) options.settings_set_aside = storage->set_aside();
    if (storage && !storage->writable()) options.settings_unwritable = storage->folder();
    app::App application((*shell)->context(), app::workspace::root_layout, std::move(options));
    app::AppDriver driver(application, storage.get(), [&] {
        if (storage && !storage->flush()) application.settings_not_saved(storage->folder());
    });
    const std::string dump = argv[1];
    std::string last;
    std::set<std::string> seen;
    using clock = std::chrono::steady_clock;
    const clock::time_point started = clock::now();
    std::uint64_t frames = 0;
    double previous_ms = 0.0;
    (*shell)->run(
        [&](gui::Context& ctx) {
            const clock::time_point begun = clock::now();
            driver.pass(ctx);
            std::string lines = document_lines(application, ctx.accessibility(), seen, desktop,
                                               gui::interaction(ctx).focused());
            char frame[96];
            std::snprintf(frame, sizeof frame, "velm-frame\t%llu %.1f %.1f\t\n", static_cast<unsigned long long>(++frames),
                          std::chrono::duration<double, std::milli>(begun - started).count(), previous_ms);
            lines += frame;
            app::test::write_access_dump(ctx.accessibility(), dump, last, lines);
            previous_ms = std::chrono::duration<double, std::milli>(clock::now() - begun).count();
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    driver.exit();
    return 0;
}
