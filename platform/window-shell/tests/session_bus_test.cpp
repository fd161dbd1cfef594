/*
 * Runs the desktop services against a private session bus, once with a fake portal answering and
 * once with nobody there. The fake owns its bus connection on a separate thread, records what it
 * was asked under a mutex and replies with fixed values. A command runner that starts nothing
 * records the programs that would have been launched, so the tests can tell a D-Bus answer from a
 * fallback.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/testing/session_bus.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::window {
namespace {

// The portal's Settings and FileChooser and the file manager's ShowItems, answering on
// their own thread.
class FakePortal {
public:
    // Objects are registered before the names are requested, so a client that can see a name also
    // finds its methods. If the bus cannot be opened, ok() stays false and no thread starts.
    FakePortal() {
        if (sd_bus_open_user(&bus_) < 0) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                 settings_vtable, this);
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.FileChooser", chooser_vtable, this);
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                 manager_vtable, this);
        ok_ = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) >= 0;
        // From here until the join only this thread touches bus_, handlers included, since an
        // sd-bus connection must not be used from several threads at once.
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive result means something was processed and more may be queued, so it
                // tries again before waiting. The wait is limited to 50,000 microseconds, which
                // bounds how long the destructor's stop can go unnoticed.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The thread must have ended before the connection is closed under it. It is not joinable when
    // the constructor returned early.
    ~FakePortal() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

    // Guards the four records below, which the portal thread writes and the test reads.
    std::mutex mutex;
    std::vector<std::string> shown;
    std::string dialog_title;
    std::string dialog_method;
    std::vector<std::string> filter_globs;

private:
    static int show_items(sd_bus_message* m, void* self, sd_bus_error*) {
        char** uris = nullptr;
        // Allocates the array and each string in it, and the caller has to free both.
        sd_bus_message_read_strv(m, &uris);
        auto& p = *static_cast<FakePortal*>(self);
        {
            // Held only while recording. The record is complete before the reply goes out, so a
            // client whose call has returned finds it there.
            std::lock_guard lock(p.mutex);
            for (char** u = uris; u != nullptr && *u != nullptr; ++u) p.shown.emplace_back(*u);
        }
        for (char** u = uris; u != nullptr && *u != nullptr; ++u) std::free(*u);
        std::free(uris);
        return sd_bus_reply_method_return(m, "");
    }
    static int read_one(sd_bus_message* m, void*, sd_bus_error* error) {
        const char* ns = nullptr;
        const char* key = nullptr;
        sd_bus_message_read(m, "ss", &ns, &key);
        // Only this one setting exists; other requests get the portal's NotFound error.
        if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such setting");
        }
        // The test expects this value, 1 inside a variant, to be read as ColorScheme::Dark.
        return sd_bus_reply_method_return(m, "v", "u", 1u);
    }
    // Serves both OpenFile and SaveFile, which share a signature, and notes which one was called.
    // It answers in two steps like a real portal: the reply carries a request path, and the chosen
    // file follows in a signal on that path.
    static int choose(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& p = *static_cast<FakePortal*>(self);
        const char* parent = nullptr;
        const char* title = nullptr;
        sd_bus_message_read(m, "ss", &parent, &title);
        std::string token;
        std::vector<std::string> globs;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Each option is a key with a variant. A value has to be read or skipped completely before
        // its entry can be left, or the walk over the options stops working.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::strcmp(key, "handle_token") == 0) {
                const char* t = nullptr;
                sd_bus_message_read(m, "v", "s", &t);
                token = t;
            } else if (std::strcmp(key, "filters") == 0) {
                // The variant holds a list of filters, each a name with a list of (kind, pattern)
                // pairs. Every container entered here is left again in reverse order.
                sd_bus_message_enter_container(m, 'v', "a(sa(us))");
                sd_bus_message_enter_container(m, 'a', "(sa(us))");
                while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                    const char* name = nullptr;
                    sd_bus_message_read(m, "s", &name);
                    sd_bus_message_enter_container(m, 'a', "(us)");
                    std::uint32_t kind = 0;
                    const char* glob = nullptr;
                    while (sd_bus_message_read(m, "(us)", &kind, &glob) > 0) globs.emplace_back(glob);
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        {
            std::lock_guard lock(p.mutex);
            p.dialog_title = title;
            // The member name belongs to the message, so it is copied into the string.
            p.dialog_method = sd_bus_message_get_member(m);
            p.filter_globs = globs;
        }
        // Builds the request path from the caller's unique name: ":1.42" loses its colon and
        // becomes "1_42", and with token "t" the path ends in "/request/1_42/t". The client can
        // work out the same path from its own name and token.
        std::string sender = sd_bus_message_get_sender(m) + 1;
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        // Queued before the signal on the same connection, so the caller receives the path first.
        int r = sd_bus_reply_method_return(m, "o", path.c_str());
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(p.bus_, &signal, path.c_str(), "org.freedesktop.portal.Request", "Response");
        // Response code 0 is success; the dictionary after it carries a single entry, "uris", with
        // one file.
        sd_bus_message_append(signal, "u", 0u);
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_open_container(signal, 'e', "sv");
        sd_bus_message_append(signal, "s", "uris");
        // The variant's type comes first, then the number of strings, then the strings.
        sd_bus_message_append(signal, "v", "as", 1, "file:///tmp/picked%20song.mid");
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_send(p.bus_, signal, nullptr);
        sd_bus_message_unref(signal);
        return r;
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
    // sd-bus keeps a pointer to the table instead of copying it, so it has to outlive the
    // connection; static storage ensures that.
    static constexpr sd_bus_vtable settings_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ReadOne", "ss", "v", read_one, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable chooser_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", choose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", choose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
#pragma GCC diagnostic pop

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    // Atomic because the destructor sets it while the portal thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Stands in for starting programs: it stores each command line in call order and reports exit
// status 1 with no output. The runner captures this, so a Runs must outlive the services that use
// it.
struct Runs {
    std::vector<std::vector<std::string>> argv;
    CommandRunner runner() {
        return [this](const std::vector<std::string>& a, bool) -> std::expected<CommandResult, DesktopError> {
            argv.push_back(a);
            return CommandResult{1, ""};
        };
    }
};

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<testing::PrivateSessionBus>(dir_.path());
        if (!bus_->running()) VELMORA_SKIP_UNLESS_CI("dbus-daemon");
    }
    testing::TempDir dir_;
    // Declared after dir_ so that it is destroyed first, while the directory it was given still
    // exists.
    std::unique_ptr<testing::PrivateSessionBus> bus_;
};

TEST_F(SessionBusTest, FakePortalAnswersDialogShowItemsAndColorScheme) {
    FakePortal portal;
    ASSERT_TRUE(portal.ok());
    Runs runs;
    auto services = make_desktop_services(session_bus(), runs.runner());
    EXPECT_EQ(services->color_scheme(), ColorScheme::Dark);
    EXPECT_TRUE(services->reveal_file("/tmp/a b/c.wav"));
    // The quotes in the title check that it reaches the portal unchanged.
    FileDialogRequest request{FileDialogRequest::Mode::Save, "Save \"it\"", {{"MIDI", {"mid", "midi"}}}, "x.mid", "/tmp"};
    auto picked = services->pick_file(request);
    ASSERT_TRUE(picked) << picked.error().detail;
    EXPECT_EQ(picked->value(), std::filesystem::path("/tmp/picked song.mid"));
    EXPECT_TRUE(runs.argv.empty()) << "nothing fell back to a program";
    std::lock_guard lock(portal.mutex);
    // The path crosses the bus as a URI, so its space arrives as "%20"; the picked file makes the
    // reverse trip.
    EXPECT_EQ(portal.shown, (std::vector<std::string>{"file:///tmp/a%20b/c.wav"}));
    EXPECT_EQ(portal.dialog_method, "SaveFile");
    EXPECT_EQ(portal.dialog_title, "Save \"it\"");
    EXPECT_EQ(portal.filter_globs, (std::vector<std::string>{"*.mid", "*.midi"}));
}

// No portal owns the names here, so each request falls back to a program, and the runner's exit
// status 1 shapes the results: no file picked and no colour scheme.
TEST_F(SessionBusTest, WithoutPortalTheProgramsAreUsed) {
    Runs runs;
    auto services = make_desktop_services(session_bus(), runs.runner());
    FileDialogRequest request{FileDialogRequest::Mode::Open, "Open", {{"Audio", {"wav"}}}, {}, {}};
    auto picked = services->pick_file(request);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, std::nullopt) << "zenity's exit 1 is a cancel";
    EXPECT_EQ(services->color_scheme(), std::nullopt);
    // Succeeds even though the runner reports exit status 1.
    EXPECT_TRUE(services->reveal_file("/tmp/x.wav"));
    ASSERT_EQ(runs.argv.size(), 3u);
    EXPECT_EQ(runs.argv[0], zenity_file_command(request));
    EXPECT_EQ(runs.argv[1], gsettings_color_scheme_command());
    // The fallback opens the folder that holds the file, not the file itself.
    EXPECT_EQ(runs.argv[2], (std::vector<std::string>{"xdg-open", "/tmp"}));
}

}  // namespace
}  // namespace velmora::window
