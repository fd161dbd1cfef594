// The installer hand-off: the real launcher script against a stand-in parent process and a
// fake installer, and hand_off's checks with a recording launcher.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "update_fixture.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/update/install.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t start(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    return pid;
}

// The exit code, or -1 when the process has not ended within `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    wait_exit(pid);
}

class HandOff : public testing::TempDirTest {
protected:
    void SetUp() override {
        // The launcher's private folder goes under here, where the test can see it.
        std::filesystem::create_directories(scratch);
        ::setenv("TMPDIR", scratch.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // A fake installer in `folder`: a script, not executable itself, that writes its own
    // path and the installer path it was handed to the marker file.
    Download make_installer(const std::string& folder) {
        installer = temp.path() / folder / "Velmora Setup 1.4.0.run";
        std::filesystem::create_directories(installer.parent_path());
        const std::string body = "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$CORVEL_UPDATE_INSTALLER\" > '" + marker.string() +
                                 "'\n";
        std::ofstream(installer, std::ios::binary) << body;
        std::filesystem::permissions(installer, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return Download{"1.4.0", installer.filename().string(), body.size(), sha256_hex(body), {}, "linux", "x64", "installer"};
    }

    const std::filesystem::path scratch = temp.path() / "scratch";
    const std::filesystem::path marker = temp.path() / "marker";
    std::filesystem::path installer;
};

TEST_F(HandOff, InstallerStartsOnlyAfterTheParentEndsAndRunsAPrivateCopy) {
    const Download d = make_installer("downloads");
    const pid_t parent = start({"/bin/sleep", "30"});
    const auto launcher = install::spawn_detached(install::launch_request(installer, d, parent));
    ASSERT_TRUE(launcher) << launcher.error();
    // Longer than tail's one-second check of the parent.
    std::this_thread::sleep_for(1300ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "started while the parent runs";
    EXPECT_EQ(::waitpid(*launcher, nullptr, WNOHANG), 0);
    EXPECT_EQ(::getsid(*launcher), *launcher) << "the launcher leads a session of its own";
    end(parent);
    EXPECT_EQ(wait_exit(*launcher), 0);
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::istringstream lines(read_all(marker));
    std::string ran;
    std::string handed;
    std::getline(lines, ran);
    std::getline(lines, handed);
    EXPECT_EQ(handed, installer.string());
    const std::filesystem::path copy(ran);
    EXPECT_EQ(copy.parent_path().parent_path(), scratch) << ran;
    EXPECT_EQ(std::filesystem::status(copy.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(read_all(copy), read_all(installer));
}

// Already-ended parents are not waited for; awkward folder names reach the script as they
// are, because the path travels only in the environment.
TEST_F(HandOff, EndedParentIsNotWaitedForAndAwkwardPathsArriveUnchanged) {
    const std::string folders[] = {"plain", "with spaces $HOME `id` 'single' \"double\" ; $(id) \\ end"};
    for (const std::string& folder : folders) {
        std::filesystem::remove(marker);
        const Download d = make_installer(folder);
        const pid_t parent = start({"/bin/true"});
        ASSERT_EQ(wait_exit(parent), 0);
        const auto launcher = install::spawn_detached(install::launch_request(installer, d, parent));
        ASSERT_TRUE(launcher) << launcher.error();
        EXPECT_EQ(wait_exit(*launcher, 5s), 0) << folder;
        std::istringstream lines(read_all(marker));
        std::string ran;
        std::string handed;
        std::getline(lines, ran);
        std::getline(lines, handed);
        EXPECT_EQ(handed, installer.string()) << folder;
    }
}

TEST_F(HandOff, InstallerChangedOrDeletedAfterTheHandOffStartsNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"last byte changed",
         [](const std::filesystem::path& p) {
             std::string bytes = read_all(p);
             bytes.back() = bytes.back() == '\n' ? ' ' : '\n';
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
    };
    for (const Case& c : cases) {
        const Download d = make_installer("downloads");
        const pid_t parent = start({"/bin/sleep", "30"});
        const auto launcher = install::spawn_detached(install::launch_request(installer, d, parent));
        ASSERT_TRUE(launcher) << launcher.error();
        c.spoil(installer);
        end(parent);
        EXPECT_EQ(wait_exit(*launcher), 1) << c.what;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(scratch)) << c.what << ": the refused copy is removed";
    }
}

struct Recorded {
    std::vector<install::LaunchRequest> requests;
    install::Launcher launcher() {
        return [this](const install::LaunchRequest& r) -> std::expected<pid_t, std::string> {
            requests.push_back(r);
            return 4242;
        };
    }
};

TEST_F(HandOff, RequestCarriesThePathsOnlyInTheEnvironment) {
    const Download d = make_installer("with spaces $HOME `id`");
    Recorded rec;
    ASSERT_TRUE(install::hand_off(installer, d, rec.launcher()));
    ASSERT_EQ(rec.requests.size(), 1u);
    const install::LaunchRequest& r = rec.requests[0];
    EXPECT_EQ(r.program, "/bin/sh");
    EXPECT_EQ(r.argv, (std::vector<std::string>{"sh", "-c", std::string(install::launcher_script),
                                                "velmora-update-launcher"}));
    EXPECT_EQ(r.added_environment, (std::vector<std::pair<std::string, std::string>>{
                                       {"CORVEL_UPDATE_PARENT", std::to_string(::getpid())},
                                       {"CORVEL_UPDATE_INSTALLER", installer.string()},
                                       {"CORVEL_UPDATE_SHA", d.sha256}}));
    EXPECT_EQ(r.argv[2].find(installer.string()), std::string::npos);
    EXPECT_EQ(r.argv[2].find(d.sha256), std::string::npos);
}

TEST_F(HandOff, ChangedOrDeletedInstallerFailsVerificationAndStartsNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"last byte changed",
         [](const std::filesystem::path& p) {
             std::string bytes = read_all(p);
             bytes.back() = 'X';
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
        {"replaced by a folder",
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(temp.path() / "downloads");
        const Download d = make_installer("downloads");
        c.spoil(installer);
        Recorded rec;
        const auto got = install::hand_off(installer, d, rec.launcher());
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), "The saved installer failed verification.") << c.what;
        EXPECT_TRUE(rec.requests.empty()) << c.what;
    }
}

TEST_F(HandOff, FailedStartGivesTheSystemTextAndLeavesNoProcess) {
    const Download d = make_installer("downloads");
    const auto got = install::hand_off(installer, d, [](const install::LaunchRequest& r) {
        install::LaunchRequest missing = r;
        missing.program = (std::filesystem::path(r.program).parent_path() / "no-such-shell").string();
        return install::spawn_detached(missing);
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No such file or directory");
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child of the failed start is left";
}

}  // namespace
}  // namespace velmora::update
