// The dialog's per-frame step over fake services: creation, the daily check, actions, close.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "dialog_fakes.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

namespace us = update_state;

// The preferences are read on a job: until it has run nothing is timed or shown, even with
// a check due and the dialog asked open; then its result decides the state.
TEST_F(DialogStepTest, CreationFromTheLoad) {
    struct Case {
        const char* name;
        std::expected<StartPrefs, std::string> start;
        UpdateState state;
        bool open;
        std::vector<std::string> calls;  // after the load job ran
    };
    const Prefs due{true, 0, std::nullopt};
    const Case cases[] = {
        {"nothing pending", StartPrefs{Prefs{false, 10'000'000, std::nullopt}}, us::Idle{}, false, {}},
        {"a newer pending version", StartPrefs{Prefs{false, 10'000'000, "0.2.0"}}, us::Incomplete{}, true, {}},
        {"a failed launch", StartPrefs{Prefs{false, 10'000'000, "0.2.0"}, std::nullopt, "Permission denied"},
         us::Incomplete{"Permission denied"}, true, {}},
        {"a reached pending version", StartPrefs{Prefs{false, 10'000'000, std::nullopt}, "0.1.0"}, us::Idle{}, false,
         {"remove 0.1.0"}},
        {"a damaged file kept", StartPrefs{Prefs{false, 10'000'000, std::nullopt}, std::nullopt, std::nullopt,
                                           "/home/u/.config/updates.json.unreadable-20261101T120000Z"},
         us::Idle{}, false, {}},
        {"a failed load", std::unexpected(std::string("Input/output error")), us::Failed{"Input/output error"}, false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        fakes = DialogFakes{};
        fakes.start = c.start;
        frame();
        ASSERT_NE(dialog(), nullptr);
        EXPECT_TRUE(fields().loading);
        // Asked open and due while loading: still nothing.
        dialog()->modify([&](DialogFields& f) {
            f.open = true;
            f.prefs = due;
        });
        settle();
        EXPECT_EQ(h.find(gui::AccessRole::Button, "Close"), nullptr);
        EXPECT_TRUE(fakes.calls.empty());
        EXPECT_EQ(fakes.jobs.size(), 1u);
        dialog()->modify([&](DialogFields& f) { f.open = false; });
        fakes.run_jobs();
        EXPECT_FALSE(fields().loading);
        EXPECT_EQ(fields().state, c.state);
        EXPECT_EQ(fields().open, c.open);
        EXPECT_EQ(fakes.calls, c.calls);
        // Where a damaged file was kept is handed to the window once.
        const auto kept = c.start ? c.start->set_aside : std::nullopt;
        EXPECT_EQ(UpdateDialog::take_prefs_set_aside(h.ctx()), kept);
        EXPECT_EQ(UpdateDialog::take_prefs_set_aside(h.ctx()), std::nullopt);
    }
    // A failed load leaves empty preferences: automatic checking off.
    EXPECT_EQ(fields().prefs, (Prefs{false, 0, std::nullopt}));
}

TEST_F(DialogStepTest, DueTimeOfTheAutomaticCheck) {
    EXPECT_EQ(UpdateDialog::wait_until_due(1000, 1000), 86400u);
    EXPECT_EQ(UpdateDialog::wait_until_due(1000 + 86399, 1000), 1u);
    EXPECT_EQ(UpdateDialog::wait_until_due(1000 + 86400, 1000), 0u);
    EXPECT_EQ(UpdateDialog::wait_until_due(999, 1000), 0u);  // the clock went back
    struct Case {
        const char* name;
        std::uint64_t last_check;
        bool automatic;
        bool checks;
    };
    const Case cases[] = {{"a day has passed", fakes.now - 86400, true, true},
                          {"one second short", fakes.now - 86399, true, false},
                          {"clock before the last check", fakes.now + 5, true, true},
                          {"automatic off", 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        fakes = DialogFakes{};
        fakes.start = StartPrefs{Prefs{c.automatic, c.last_check, std::nullopt}};
        create();
        const double before = h.ctx().repaint_signal()->deadline();
        frame();
        EXPECT_EQ(fakes.calls.empty(), !c.checks);
        EXPECT_EQ(std::holds_alternative<us::Checking>(fields().state), c.checks);
        if (c.checks) {
            EXPECT_EQ(fields().prefs.last_check, fakes.now);
        }
        // No check started: a delayed repaint for when it falls due, and none without automatic checks.
        if (!c.checks && c.automatic) {
            EXPECT_NEAR(h.ctx().repaint_signal()->deadline(), h.clock().now_seconds() + 1, 0.5);
        }
        if (!c.automatic) {
            EXPECT_EQ(h.ctx().repaint_signal()->deadline(), before);
        }
    }
}

TEST_F(DialogStepTest, AutomaticCheckOnlyFromIdleUpToDateAndFailed) {
    fakes.start = StartPrefs{Prefs{true, 0, std::nullopt}};
    const Download d = offered_release();
    const UpdateState states[] = {us::Idle{},           us::Checking{},   us::UpToDate{},
                                  us::Available{d},     us::Downloading{1, 2},
                                  us::Downloaded{d, "/x", std::nullopt}, us::Installing{}, us::Ready{},
                                  us::Failed{"x"},      us::Incomplete{}};
    for (const UpdateState& state : states) {
        SCOPED_TRACE(state.index());
        forget();
        fakes.calls.clear();
        // Create first with a fresh check, then make the check due in the chosen state.
        fakes.start = StartPrefs{Prefs{true, fakes.now, std::nullopt}};
        create();
        put(state, false);
        dialog()->modify([](DialogFields& f) { f.prefs.last_check = 0; });
        frame();
        const bool may = state.index() == 0 || state.index() == 2 || state.index() == 8;
        EXPECT_EQ(fakes.calls == std::vector<std::string>{"check automatic"}, may);
        EXPECT_EQ(fakes.calls.empty(), !may);
    }
}

TEST_F(DialogStepTest, AutomaticFindOpensTheDialogNoneOrFailureKeepsItClosed) {
    const WorkerOutcome outcomes[] = {us::Available{offered_release()}, us::UpToDate{},
                                      worker_outcome::Error{"no network"}, worker_outcome::Nothing{}};
    const std::size_t states[] = {3, 2, 8, 0};
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        SCOPED_TRACE(i);
        forget();
        fakes = DialogFakes{};
        fakes.start = StartPrefs{Prefs{true, 0, std::nullopt}};
        fakes.check = outcomes[i];
        create();
        frame();
        fakes.run_jobs();
        EXPECT_EQ(fields().state.index(), states[i]);
        EXPECT_EQ(fields().open, i == 0);
    }
}

TEST_F(DialogStepTest, ClosingIncompleteClearsThePendingVersion) {
    fakes.start = StartPrefs{Prefs{false, fakes.now, "0.2.0"}};
    create();
    ASSERT_TRUE(std::holds_alternative<us::Incomplete>(fields().state));
    settle();
    h.key(gui::Key::Escape);
    frame();
    EXPECT_FALSE(fields().open);
    EXPECT_TRUE(std::holds_alternative<us::Idle>(fields().state));
    EXPECT_EQ(fields().prefs.pending, std::nullopt);
    fakes.run_jobs();
    EXPECT_EQ(fakes.calls, std::vector<std::string>{"clear 0.2.0"});
}

// The frame that takes the close still draws the dialog: it asks for the next frame, which the
// shell runs with no further input, and that frame shows the dialog gone.
TEST_F(DialogStepTest, ClosingAsksForTheFrameThatRemovesTheDialog) {
    enum class Route { CloseButton, Escape, ClickOutside };
    const std::pair<const char*, Route> routes[] = {
        {"the Close button", Route::CloseButton}, {"Escape", Route::Escape}, {"a click outside", Route::ClickOutside}};
    for (const auto& [name, route] : routes) {
        SCOPED_TRACE(name);
        forget();
        fakes = DialogFakes{};
        fakes.start = StartPrefs{Prefs{false, fakes.now, std::nullopt}};
        create();
        put(us::Ready{}, true);
        settle();
        // Past the entrance, whose frames would hide a missing request.
        h.clock().advance(5.0);
        settle();
        const gui::AccessNode* close = h.find(gui::AccessRole::Button, "Close");
        ASSERT_NE(close, nullptr);
        const gui::Vec2 at = close->rect.center();
        h.ctx().repaint_signal()->take_due(h.clock().now_seconds());
        switch (route) {
        case Route::CloseButton: h.click(at); break;
        case Route::Escape: h.key(gui::Key::Escape); break;
        case Route::ClickOutside: h.click(gui::Vec2{2.0f, 2.0f}); break;
        }
        frame();
        ASSERT_FALSE(fields().open);
        // As the shell does: a frame only while one is due.
        for (int i = 0; i < 5 && h.ctx().repaint_signal()->take_due(h.clock().now_seconds()); ++i) frame();
        EXPECT_EQ(h.find(gui::AccessRole::Button, "Close"), nullptr);
    }
}

TEST_F(DialogStepTest, MenuEntryOpensTheDialog) {
    bool activated = false;
    const UpdateServices s = fakes.services();
    const auto with_menu = [&] {
        h.frame([&](gui::Context& c) {
            gui::central_panel(c, [&](gui::Ui& ui) { activated = UpdateDialog::menu_entry(ui) || activated; });
            UpdateDialog::update(c, "velmora", "0.1.0", s);
        });
    };
    with_menu();  // no dialog yet: nothing drawn
    with_menu();
    const gui::AccessNode* entry = h.find(gui::AccessRole::MenuItem, "Software Update");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(fields().open);
    h.click(entry->rect.center());
    with_menu();
    EXPECT_TRUE(activated);
    EXPECT_TRUE(fields().open);
}

TEST_F(DialogStepTest, NonRootViewportChangesNothing) {
    h.viewport(gui::ViewportInfo{.root = false});
    fakes.start = StartPrefs{Prefs{true, 0, "0.2.0"}};
    create();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(fakes.calls.empty());
    h.viewport(gui::ViewportInfo{.root = true});
    frame();
    EXPECT_NE(dialog(), nullptr);
}

// Failed preference changes: Failed only where a check could start; Downloaded keeps its
// Install and Reveal and shows the error; elsewhere dropped.
TEST_F(DialogStepTest, FailedAutomaticChangeByState) {
    const Download d = offered_release();
    struct Case {
        UpdateState state;
        std::size_t after;
    };
    const Case cases[] = {{us::Idle{}, 8},        {us::UpToDate{}, 8},   {us::Failed{"old"}, 8},
                          {us::Incomplete{}, 8},  {us::Checking{}, 1},   {us::Available{d}, 3},
                          {us::Downloading{1, 2}, 4}, {us::Installing{}, 6}, {us::Ready{}, 7},
                          {us::Downloaded{d, "/x", std::nullopt}, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.index());
        forget();
        fakes = DialogFakes{};
        fakes.start = StartPrefs{Prefs{false, fakes.now, std::nullopt}};
        fakes.automatic_result = std::unexpected(std::string("disk full"));
        create();
        put(c.state, true);
        settle();
        const gui::AccessNode* toggle = h.find(gui::AccessRole::CheckBox, "");
        ASSERT_NE(toggle, nullptr);
        h.click(toggle->rect.center());
        frame();
        fakes.run_jobs();
        EXPECT_EQ(fakes.calls, std::vector<std::string>{"automatic on"});
        const DialogFields f = fields();
        EXPECT_EQ(f.state.index(), c.after);
        EXPECT_FALSE(f.prefs.automatic);  // the toggle shows the stored choice
        if (c.after == 8) {
            EXPECT_EQ(std::get<us::Failed>(f.state).error, "disk full");
        }
        if (c.after == 5) {
            EXPECT_EQ(std::get<us::Downloaded>(f.state).error, "disk full");
        }
    }
}

TEST_F(DialogStepTest, ActionsStartTheirJobs) {
    fakes.start = StartPrefs{Prefs{false, fakes.now, std::nullopt}};
    create();
    put(us::Idle{}, true);
    frame();
    fakes.check = us::Available{offered_release()};
    ASSERT_TRUE(click("Check for updates"));
    EXPECT_TRUE(std::holds_alternative<us::Checking>(fields().state));
    fakes.run_jobs();
    frame();
    ASSERT_TRUE(click("Download update"));
    const UpdateState downloading = us::Downloading{0, offered_release().size};
    EXPECT_EQ(fields().state, downloading);
    // The download's own cancel flag, raised by the dialog's Cancel.
    ASSERT_NE(fakes.cancel, nullptr);
    EXPECT_EQ(fields().download_cancel, fakes.cancel);
    EXPECT_FALSE(fakes.cancel->load());
    ASSERT_TRUE(click("Cancel download"));
    EXPECT_TRUE(fakes.cancel->load());
    fakes.run_jobs();
    frame();
    fakes.reveal_result = std::unexpected(desktop::DeliveryPathError{desktop::DeliveryPathError::Kind::Missing, "/tmp/x.AppImage", ""});
    ASSERT_TRUE(click("Show downloaded installer"));
    EXPECT_FALSE(std::get<us::Downloaded>(fields().state).error) << "the reveal runs on a job";
    fakes.run_jobs();
    const DialogFields after_reveal = fields();
    const auto* shown = std::get_if<us::Downloaded>(&after_reveal.state);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->error.has_value());
    frame();
    ASSERT_TRUE(click("Install update"));
    EXPECT_TRUE(std::holds_alternative<us::Installing>(fields().state));
    fakes.run_jobs();
    EXPECT_TRUE(std::holds_alternative<us::Ready>(fields().state));
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"check", "download 1.4.0", "reveal", "install 1.4.0"}));
}

// The settings file's lock is held by another holder while the user flips the toggle: the
// frames go on, and the change lands once the lock is free.
TEST_F(DialogStepTest, HeldLockNeverStopsTheFrames) {
    ASSERT_TRUE(prefs::set_automatic("velmora", false));
    const int held = ::open((folder() / "updates.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    UpdateServices real = UpdateServices::system();
    real.unix_now = [this] { return fakes.now; };
    const auto step = [&] { h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", real); }); };
    step();
    for (int i = 0; i < 500 && fields().loading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fields().loading);
    put(us::Idle{}, true);
    for (int i = 0; i < 3; ++i) step();
    const gui::AccessNode* toggle = h.find(gui::AccessRole::CheckBox, "");
    ASSERT_NE(toggle, nullptr);
    h.click(toggle->rect.center());
    for (int i = 0; i < 100; ++i) step();
    EXPECT_FALSE(fields().prefs.automatic);
    ::close(held);
    for (int i = 0; i < 500 && !fields().prefs.automatic; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fields().prefs.automatic);
    EXPECT_EQ(prefs::read(file())->automatic, true);
}

// The real load with a pending version the running one has reached, whose settle cannot
// take "updates.lock" (a folder stands in its place): the load fails, and the dialog starts
// Failed with the empty preferences (automatic checking off, no check), the file untouched.
TEST_F(DialogStepTest, FailedSettleAtStartGivesTheEmptyPreferences) {
    const std::string text = prefs::serialise(Prefs{true, 0, "0.1.0"});
    write_file(text);
    std::filesystem::create_directory(folder() / "updates.lock");
    UpdateServices s = fakes.services();
    s.load_at_start = prefs::load_at_start;
    s.spawn = update_worker::spawn;
    const auto step = [&] { h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", s); }); };
    step();
    for (int i = 0; i < 500 && fields().loading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fields().loading);
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(fields().state, UpdateState(us::Failed{std::error_code(EISDIR, std::generic_category()).message()}));
    EXPECT_EQ(fields().prefs, (Prefs{false, 0, std::nullopt}));
    EXPECT_FALSE(fields().open);
    EXPECT_TRUE(fakes.calls.empty()) << "a check started, or the installer was removed";
    EXPECT_EQ(file_text(), text);
}

// After a failed load (no configuration folder at all) the toggle tries again and fails
// the same way; once the folder is known again the same toggle writes.
TEST_F(DialogStepTest, ToggleAfterAFailedLoad) {
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    UpdateServices real = UpdateServices::system();
    const auto step = [&] { h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", real); }); };
    const auto failed_with = [&](std::string_view text) {
        for (int i = 0; i < 300; ++i) {
            step();
            const DialogFields now = fields();
            const auto* f = std::get_if<us::Failed>(&now.state);
            if (f != nullptr && f->error == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(failed_with(no_config_dir_text));
    EXPECT_EQ(fields().prefs, (Prefs{false, 0, std::nullopt}));
    put(fields().state, true);
    const auto flip = [&] {
        for (int i = 0; i < 3; ++i) step();
        const gui::AccessNode* toggle = h.find(gui::AccessRole::CheckBox, "");
        ASSERT_NE(toggle, nullptr);
        h.click(toggle->rect.center());
        step();
    };
    dialog()->modify([](DialogFields& f) { f.state = us::Failed{"first"}; });
    flip();
    EXPECT_TRUE(failed_with(no_config_dir_text));
    EXPECT_FALSE(fields().prefs.automatic);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    flip();
    for (int i = 0; i < 300 && !fields().prefs.automatic; ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fields().prefs.automatic);
    EXPECT_TRUE(prefs::read(file())->automatic);
}

}  // namespace
}  // namespace velmora::update
