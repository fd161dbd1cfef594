// The open update dialog's per-frame step while something slow is pending, beside the same
// frame with nothing pending: a reveal whose file manager (on a private session bus) answers
// after 2 s, and a preferences load that has not ended. Each iteration is one frame, timed
// alone; the frames are 10 ms apart and all of them run while the wait lasts ("pending_end"
// is 1 when it still lasted after the last one). "max_ms" is the longest frame (the aim is
// under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/testing/session_bus.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"
#include "velmora/update/update_worker.hpp"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace us = update::update_state;

constexpr std::uint64_t now_s = 2'000'000'000;

update::Download offered() {
    return update::Download{"1.4.0", "velmora-1.4.0-linux-x64.AppImage", 12'345'678, std::string(64, 'a'),
                            "https://downloads.example.test/x", "linux-x64", "x86_64", "appimage"};
}

// A context with fixed-advance fonts and the dialog's frames run through it.
class Frames {
public:
    Frames() {
        gui::FontDefinitions d;
        d.font_data["fixed"] = gui::FontData::fixed_advance();
        d.families[std::string(gui::kProportional)] = {"fixed"};
        d.families[std::string(gui::kMonospace)] = {"fixed"};
        gui::install_default_fonts(ctx, std::move(d));
    }
    // One frame with `events`; its wall time in milliseconds.
    double run(const update::UpdateServices& s, std::vector<gui::Event> events = {}) {
        gui::RawInput input;
        input.events = std::move(events);
        const auto started = Clock::now();
        ctx.run_frame(std::move(input),
                      [&](gui::Context& c) { update::UpdateDialog::update(c, "velmora", "0.1.0", s); });
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    bool click(const update::UpdateServices& s, std::string_view label) {
        const gui::AccessNode* node = ctx.accessibility().find(gui::AccessRole::Button, label);
        if (node == nullptr) return false;
        const gui::Vec2 at = node->rect.center();
        run(s, {gui::PointerMovedEvent{at}, gui::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}},
                gui::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}}});
        return true;
    }
    // The benchmark's iterations: one timed frame each, 10 ms apart.
    void measure(benchmark::State& state, const update::UpdateServices& s, const std::function<bool()>& pending) {
        double longest = 0.0;
        for (auto _ : state) {
            const double ms = run(s);
            state.SetIterationTime(ms / 1000.0);
            longest = std::max(longest, ms);
            std::this_thread::sleep_for(10ms);
        }
        state.counters["max_ms"] = longest;
        state.counters["pending_end"] = pending() ? 1.0 : 0.0;
    }

    gui::Context ctx;
};

update::UpdateServices services() {
    update::UpdateServices s = update::UpdateServices::system();
    s.unix_now = [] { return now_s; };
    s.load_at_start = [](std::string_view, std::string_view) {
        return std::expected<update::StartPrefs, std::string>(update::StartPrefs{update::Prefs{false, now_s, {}}});
    };
    return s;
}

std::filesystem::path installer_file() {
    static const std::filesystem::path path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) return std::filesystem::path();
        const std::filesystem::path p = std::filesystem::path(dir) / "velmora-1.4.0-linux-x64.AppImage";
        std::ofstream(p) << "installer";
        return p;
    }();
    return path;
}

// Opens the dialog in Downloaded and lets its entrance settle.
void open_downloaded(Frames& f, const update::UpdateServices& s) {
    f.run(s);
    while (update::UpdateDialog::find(f.ctx)->snapshot().loading) std::this_thread::sleep_for(1ms);
    update::UpdateDialog::find(f.ctx)->modify([](update::DialogFields& d) {
        d.state = us::Downloaded{offered(), installer_file(), std::nullopt};
        d.open = true;
    });
    for (int i = 0; i < 30; ++i) f.run(s);
}

void BM_FrameNothingPending(benchmark::State& state) {
    Frames f;
    const update::UpdateServices s = services();
    open_downloaded(f, s);
    f.measure(state, s, [] { return false; });
}
BENCHMARK(BM_FrameNothingPending)->UseManualTime()->Iterations(100);

void BM_FrameWhileRevealPending(benchmark::State& state) {
    const std::filesystem::path bus_dir = installer_file().parent_path() / "bus";
    std::filesystem::create_directories(bus_dir);
    testing::PrivateSessionBus bus(bus_dir);
    if (!bus.running()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    testing::FakeFileManager manager(2s);
    Frames f;
    const update::UpdateServices s = services();
    open_downloaded(f, s);
    if (!f.click(s, "Show downloaded installer")) {
        state.SkipWithError("no reveal button");
        return;
    }
    // The frames run while the file manager has not answered: 100 frames 10 ms apart.
    const auto pending = [&] {
        const auto calls = manager.calls();
        return calls.empty() || calls[0].answered == Clock::time_point{};
    };
    f.measure(state, s, pending);
    // The answer comes before the bus goes, so the reveal does not fall back to xdg-open.
    for (int i = 0; i < 300 && pending(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
}
BENCHMARK(BM_FrameWhileRevealPending)->UseManualTime()->Iterations(100);

void BM_FrameWhileLoadPending(benchmark::State& state) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    update::UpdateServices s = services();
    s.load_at_start = [released](std::string_view, std::string_view) {
        released.wait();
        return std::expected<update::StartPrefs, std::string>(update::StartPrefs{update::Prefs{false, now_s, {}}});
    };
    Frames f;
    f.run(s);
    f.measure(state, s, [&] { return update::UpdateDialog::find(f.ctx)->snapshot().loading; });
    release.set_value();
}
BENCHMARK(BM_FrameWhileLoadPending)->UseManualTime()->Iterations(100);

}  // namespace
