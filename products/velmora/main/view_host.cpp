// One of the workspace's views alone in a window, for screenshots under Xvfb:
// velmora-view-host mixer316|mixer200|start|about|shortcuts light|dark DUMP_FILE
// The dump lists the presented accessibility nodes (role, label, "x y w h" a line).
// The mixer scenes show a song with both stems and notes in a pane of that inner width; the
// start screen lists three recent files, one of them with a name that is not UTF-8.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "../tests/access_dump.hpp"
#include "velmora/base/tracked_thread.hpp"
#include "velmora/app/state/app.hpp"
#include "velmora/app/state/settings.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/mixer.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/vantle/theme.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

namespace {

using namespace velmora;

pcm::AudioClip tone(float peak) {
    std::vector<float> samples(48000 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = peak * static_cast<float>((i / 4800) % 3) / 2.0f * ((i % 2) != 0u ? 1.0f : -1.0f);
    return pcm::WaveformOverview::from_audio(pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::move(samples), 48000, false});
}

engine::Session song_with_stems() {
    pcm::RecordingSet set;
    set.original = tone(0.8f);
    set.keyboard = tone(0.6f);
    set.backing = tone(0.4f);
    return engine::Session(app::demo::build_study("Song").project(), std::move(set));
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first, so it waits for the background threads after the App below is gone.
    velmora::base::FinishThreadsAtExit finish_threads;
    const std::string_view scene = argc == 4 ? argv[1] : "";
    const std::string_view theme = argc == 4 ? argv[2] : "";
    const bool mixer = scene == "mixer316" || scene == "mixer200";
    if ((!mixer && scene != "start" && scene != "about" && scene != "shortcuts") ||
        (theme != "light" && theme != "dark")) {
        std::fprintf(stderr, "usage: velmora-view-host mixer316|mixer200|start|about|shortcuts light|dark DUMP_FILE\n");
        return 2;
    }
    const app::Appearance look = theme == "dark" ? app::Appearance::Dark : app::Appearance::Light;
    window::MemoryStorage storage;
    app::save_settings(storage, look, {});
    // The mixer pane: the inner width plus the panel's and the pane's 7 px margins.
    const float inner = scene == "mixer316" ? 316.0f : 200.0f;
    const gui::Vec2 size = mixer ? gui::Vec2{inner + 28.0f, 300.0f} : gui::Vec2{900.0f, 700.0f};
    window::WindowOptions options{"Velmora views", size, {160.0f, 120.0f}, "velmora-views", {}};
    auto shell = window::WindowShell::open(options, &storage);
    if (!shell) {
        std::fprintf(stderr, "velmora-view-host: %s\n", window::message(shell.error()).c_str());
        return 1;
    }
    const auto layout = [&](gui::Context& ctx, const app::ViewContext& vc, app::ViewState& view) {
        std::vector<app::WorkspaceCommand> commands;
        gui::central_panel(ctx, [&](gui::Ui& ui) {
            const vantle::Theme t = vantle::theme::current(ui);
            const gui::Rect all = ui.max_rect();
            ui.painter().rect_filled(all, {}, t.window_background);
            if (!mixer) return;
            const gui::Rect pane{{all.min.x + 7.0f, all.min.y + 4.0f}, {all.max.x - 7.0f, all.max.y - 4.0f}};
            gui::Ui area = ui.child_in_rect("velm-mixer-frame", pane, gui::Layout::top_down());
            area.set_clip_rect(pane);
            app::mixer::frame(area, vc, view, commands);
        });
        if (scene == "start") app::start_screen::show(ctx, vc, view, commands);
        if (scene == "about" || scene == "shortcuts") app::about_dialog::show(ctx, view);
        return commands;
    };
    app::App application((*shell)->context(), layout,
                         app::App::Options{&storage, std::nullopt,
                                           [](const char*) -> std::optional<std::string> { return std::nullopt; },
                                           nullptr});
    application.view_mut().start_screen_open = scene == "start";
    application.view_mut().about_open = scene == "about";
    application.view_mut().shortcuts_open = scene == "shortcuts";
    if (mixer) application.replace_document(song_with_stems(), project::Patch::Acoustic, std::nullopt, false);
    application.recent_mut() = {{"/home/pianist/Songs/Clair de lune.wav", app::RecordingMode::Song},
                                {std::string("/home/pianist/Songs/caf") + char(0xE9) + ".wav", app::RecordingMode::Song},
                                {"/home/pianist/Takes/warm-up.mid", app::RecordingMode::Keyboard}};
    const std::string dump = argv[3];
    std::string last;
    (*shell)->run(
        [&](gui::Context& ctx) {
            application.logic_step(ctx);
            application.ui_step(ctx);
            app::test::write_access_dump(ctx.accessibility(), dump, last);
        },
        [](gui::Context&) { return app::ShellHooks::clear_colour32(); });
    return 0;
}
