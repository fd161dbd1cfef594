// The window keeps drawing while the update dialog waits for something slow: a preferences
// load that does not end, a FIFO or a link to /dev/zero where "updates.json" should be, and
// a reveal whose file manager holds its answer on a private session bus. Frames run while the
// wait is known to last (a step that waited would not return); the longest frame is printed,
// and bench/update measures it.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "dialog_fakes.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/testing/session_bus.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

namespace us = update_state;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DialogWaits : public DialogStepTest {
protected:
    // One frame of the step with `s`, its wall time in milliseconds.
    double timed_frame(const UpdateServices& s) {
        const auto started = Clock::now();
        h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", s); });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        longest_ms = std::max(longest_ms, ms);
        ++frames;
        return ms;
    }
    // Frames about 60 a second while `waiting` holds, for at most `limit`.
    void frames_while(const UpdateServices& s, const std::function<bool()>& waiting, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (waiting() && Clock::now() < until) {
            timed_frame(s);
            std::this_thread::sleep_for(15ms);
        }
    }
    void report(const char* what) const {
        std::printf("%s: %d frames, longest %.2f ms\n", what, frames, longest_ms);
    }

    double longest_ms = 0.0;
    int frames = 0;
};

TEST_F(DialogWaits, PendingLoadKeepsTheFramesGoing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    UpdateServices s = fakes.services();
    s.load_at_start = [released](std::string_view, std::string_view) -> std::expected<StartPrefs, std::string> {
        released.wait();
        return StartPrefs{Prefs{true, 10'000'000, std::nullopt}};
    };
    s.spawn = update_worker::spawn;
    // Twenty frames while the load is held: a step that waited for it would never return.
    for (int i = 0; i < 20; ++i) timed_frame(s);
    EXPECT_TRUE(fields().loading);
    // The menu may open it meanwhile; it shows once the preferences are known.
    dialog()->modify([](DialogFields& f) { f.open = true; });
    timed_frame(s);
    EXPECT_EQ(h.find(gui::AccessRole::Button, "Close"), nullptr);
    release.set_value();
    frames_while(s, [&] { return fields().loading; }, 5s);
    ASSERT_FALSE(fields().loading);
    for (int i = 0; i < 3; ++i) timed_frame(s);
    EXPECT_NE(h.find(gui::AccessRole::Button, "Close"), nullptr);
    report("pending load");
}

// The real load over a FIFO and over a link to /dev/zero: it neither waits for a writer nor
// reads without end, and automatic checking stays on as the defaults say, so a check starts.
TEST_F(DialogWaits, FifoOrEndlessFileLoadsTheDefaultsAtOnce) {
    const std::function<void(const std::filesystem::path&)> makes[] = {
        [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
        [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); },
    };
    for (const auto& make : makes) {
        forget();
        fakes = DialogFakes{};
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        make(file());
        UpdateServices s = fakes.services();
        s.load_at_start = prefs::load_at_start;
        s.spawn = update_worker::spawn;
        timed_frame(s);
        frames_while(s, [&] { return fields().loading; }, 2s);
        ASSERT_FALSE(fields().loading) << "the load did not end within 2 s";
        timed_frame(s);
        EXPECT_EQ(fakes.calls, std::vector<std::string>{"check automatic"});
    }
    report("FIFO and /dev/zero");
}

// "Show downloaded installer" with the real reveal: the file manager on a private session
// bus holds its answer, and frames go on while the call is known to wait.
TEST_F(DialogWaits, RevealWithASlowFileManagerKeepsTheFramesGoing) {
    testing::PrivateSessionBus bus(temp.path());
    if (!bus.running()) VELMORA_SKIP_UNLESS_CI("dbus-daemon");
    testing::FakeFileManager manager(testing::FakeFileManager::Held{});
    const std::filesystem::path installer = temp.path() / "updates/velmora-1.4.0-linux-x64.AppImage";
    std::filesystem::create_directories(installer.parent_path());
    std::ofstream(installer) << "installer";

    UpdateServices s = fakes.services();
    s.reveal = [](const std::filesystem::path& path) { return desktop::reveal(path); };
    s.spawn = update_worker::spawn;
    create();
    put(us::Downloaded{offered_release(), installer, std::nullopt}, true);
    for (int i = 0; i < 3; ++i) timed_frame(s);
    const gui::AccessNode* reveal = h.find(gui::AccessRole::Button, "Show downloaded installer");
    ASSERT_NE(reveal, nullptr);
    h.click(reveal->rect.center());
    longest_ms = 0.0;
    frames = 0;
    frames_while(s, [&] { return manager.calls().empty(); }, 5s);
    ASSERT_EQ(manager.calls().size(), 1u) << "the reveal reached the file manager";
    // Ten frames while the answer is held: a step that waited for it would never return.
    for (int i = 0; i < 10; ++i) timed_frame(s);
    EXPECT_EQ(manager.calls().at(0).answered, Clock::time_point{});
    manager.release();
    frames_while(s, [&] { return manager.calls().at(0).answered == Clock::time_point{}; }, 5s);
    const auto call = manager.calls().at(0);
    EXPECT_NE(call.answered, Clock::time_point{});
    EXPECT_EQ(call.uris, std::vector<std::string>{"file://" + std::filesystem::canonical(installer).string()});
    report("reveal held");
    // A reveal that succeeds leaves the downloaded state as it was.
    std::this_thread::sleep_for(100ms);
    timed_frame(s);
    EXPECT_EQ(fields().state, UpdateState(us::Downloaded{offered_release(), installer, std::nullopt}));
}

}  // namespace
}  // namespace velmora::update
