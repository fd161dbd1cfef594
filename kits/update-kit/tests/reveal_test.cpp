// Revealing the downloaded installer: the path checks and their texts, the resolved path
// through a recording stand-in of the desktop services, and the opener thread.
#include <pthread.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"
#include "velmora/update/reveal.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/recording_desktop_services.hpp"

namespace velmora::update::desktop {
namespace {

using K = DeliveryPathError::Kind;

class Reveal : public testing::TempDirTest {
protected:
    // Creates missing parent folders first, because ofstream does not. The temporary stream closes
    // at the end of its statement, so the file is complete when the path is returned.
    std::filesystem::path make_file(const std::filesystem::path& relative) {
        const auto p = temp.path() / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "installer";
        return p;
    }
    // Shared with the opener made by services_opener, so a test can read the recorded calls after
    // reveal() returns. Each test gets a new fixture and so starts with no calls.
    std::shared_ptr<window::RecordingDesktopServices> services = std::make_shared<window::RecordingDesktopServices>();
};

TEST_F(Reveal, PathChecksAndTheirTexts) {
    const auto gone = temp.path() / "gone.run";
    auto missing = reveal(gone, services_opener(services));
    ASSERT_FALSE(missing);
    // The error keeps the path as the caller gave it and has no cause text, unlike the Unresolved
    // and Launch kinds below.
    EXPECT_EQ(missing.error(), (DeliveryPathError{K::Missing, gone, {}}));
    EXPECT_EQ(message(missing.error()), "desktop delivery path does not exist: " + gone.string());

    auto folder = reveal(temp.path(), services_opener(services));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, K::NotAFile);
    EXPECT_EQ(message(folder.error()), "desktop delivery path is not a file: " + temp.path().string());
    // Both checks come before the opener: neither the missing path nor the folder reached the
    // service.
    EXPECT_TRUE(services->calls().empty());

    // These two kinds are built by hand to check their wording alone; both put the cause after the
    // path.
    EXPECT_EQ(message({K::Unresolved, "/d/a.run", "Permission denied"}),
              "could not resolve desktop delivery path /d/a.run: Permission denied");
    EXPECT_EQ(message({K::Launch, "/d/a.run", "no file manager"}), "could not reveal desktop delivery /d/a.run: no file manager");
    // Bytes that are not UTF-8 show as the replacement character.
    EXPECT_EQ(message({K::Missing, "/d/\xff" "a\xc3", {}}), "desktop delivery path does not exist: /d/\xef\xbf\xbd" "a\xef\xbf\xbd");
}

TEST_F(Reveal, ResolvedPathReachesTheServiceAsOneArgumentAndFailuresComeBack) {
    const auto file = make_file("Update folder/with spaces/Velmora Setup 1.4.0.run");
    std::filesystem::create_directory_symlink(temp.path() / "Update folder", temp.path() / "link");
    // The path goes through a symbolic link and a ".." step, so it differs from the canonical path
    // as text but names the same file. The service must receive the canonical form, with its
    // spaces intact.
    const auto through_link = temp.path() / "link" / "with spaces" / ".." / "with spaces" / "Velmora Setup 1.4.0.run";
    ASSERT_TRUE(reveal(through_link, services_opener(services)));
    ASSERT_EQ(services->calls().size(), 1u);
    EXPECT_EQ(services->calls()[0].kind, window::RecordingDesktopServices::Call::Kind::RevealFile);
    EXPECT_EQ(services->calls()[0].argument, std::filesystem::canonical(file).string());

    // The next reveal() gets as far as the service, whose error text comes back as the cause, and
    // the message names the resolved path instead of the one through the link.
    services->set_failure(window::DesktopError{"no file manager answered"});
    auto failed = reveal(through_link, services_opener(services));
    ASSERT_FALSE(failed);
    EXPECT_EQ(message(failed.error()),
              "could not reveal desktop delivery " + std::filesystem::canonical(file).string() + ": no file manager answered");
}

// Each call runs the opener on a thread of its own named "desktop-opener" and waits only
// for its start message; an opener that ends without a message is reported.
TEST_F(Reveal, OpenerThreadSendsItsStartAndMayLiveOn) {
    const auto file = make_file("Velmora Setup 1.4.0.run");
    // The opener threads use these locals by reference, guarded by the mutex, so the test may not
    // return while one of them is still running.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int finished = 0;
    std::vector<std::string> names;
    std::vector<std::thread::id> ids;
    const Opener lingering = [&](const std::filesystem::path&, const OpenerSend& send) {
        // Linux limits a thread name to 16 bytes with its terminating null; "desktop-opener" needs
        // 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // The entries are made before the start message is sent, so both are present once the
            // two reveal() calls have returned. The lock ends with this block and is not held
            // during send.
            std::lock_guard lock(m);
            names.emplace_back(name);
            ids.push_back(std::this_thread::get_id());
        }
        // An empty value reports a successful start and lets reveal() return, while this thread
        // goes on.
        send({});
        // Like waiting for the file manager to exit.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        ++finished;
        // Notifying under the lock keeps the test from seeing the final count, and destroying the
        // condition variable, before this call is done.
        cv.notify_all();
    };
    // Nothing sets the release flag until both calls have returned, so a reveal() that waited for
    // its opener to end would hang here.
    EXPECT_TRUE(reveal(file, lingering));
    EXPECT_TRUE(reveal(file, lingering));
    {
        std::unique_lock lock(m);
        EXPECT_EQ(finished, 0) << "the caller waited for more than the start";
        EXPECT_EQ(names, (std::vector<std::string>{"desktop-opener", "desktop-opener"}));
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_NE(ids[0], ids[1]);
        EXPECT_NE(ids[0], std::this_thread::get_id());
        release = true;
        cv.notify_all();
        // Waits for both openers to finish, because the locals they refer to are gone once the
        // test returns.
        cv.wait(lock, [&] { return finished == 2; });
    }

    // Returning without a message must not leave the caller waiting; it gets a launch error with a
    // fixed cause.
    auto silent = reveal(file, [](const std::filesystem::path&, const OpenerSend&) {});
    ASSERT_FALSE(silent);
    EXPECT_EQ(message(silent.error()),
              "could not reveal desktop delivery " + std::filesystem::canonical(file).string() + ": path opener worker exited");
    // Only the first message counts: the success sent after the failure does not replace it.
    auto refused = reveal(file, [](const std::filesystem::path&, const OpenerSend& send) {
        send(std::unexpected(std::string("cannot run xdg-open: No such file or directory")));
        send({});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, "cannot run xdg-open: No such file or directory");
}

}  // namespace
}  // namespace velmora::update::desktop
