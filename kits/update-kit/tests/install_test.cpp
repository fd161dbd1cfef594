// The installation: the real launcher script replacing a fake AppImage (a small script that
// records its version and the path it ran as) once a stand-in parent process has ended, and
// hand_off's checks with a recording launcher.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <thread>

#include <gtest/gtest.h>

#include "prefs_fixture.hpp"
#include "update_fixture.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/update/install.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const std::filesystem::path& p, const std::string& bytes, mode_t mode) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), mode);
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
    const auto until = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < until) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

// The command name and parent of process `pid` ("" when it is gone): the name is inside the
// stat line's parentheses, the parent two fields after them.
std::pair<std::string, pid_t> name_and_parent(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(file, line)) return {"", 0};
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {"", 0};
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    return {state == 'Z' ? std::string("<ended>") : line.substr(open + 1, close - open - 1), static_cast<pid_t>(parent)};
}

// Returns once the launcher waits for its parent (its `tail --pid` child runs), or false when
// the launcher ended first.
bool launcher_waits(pid_t launcher) {
    for (;;) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (name_and_parent(pid) == std::pair<std::string, pid_t>{"tail", launcher}) return true;
        }
        const std::string self = name_and_parent(std::to_string(launcher)).first;
        if (self.empty() || self == "<ended>") return false;
        std::this_thread::sleep_for(1ms);
    }
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    wait_exit(pid);
}

ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ProgramReplace : public testing::TempDirTest {
protected:
    void SetUp() override {
        // Every user may pass through, so that a test can run the launcher as another user.
        ::chmod(temp.path().c_str(), 0755);
        std::filesystem::create_directories(scratch);
        std::filesystem::create_directories(status.parent_path());
        // The launcher must make no copy in $TMPDIR.
        ::setenv("TMPDIR", scratch.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // A fake AppImage of `version`: a script that appends its version and the path it ran as
    // to the log, padded after its exit with bytes the shell never reads.
    std::string fake_program(std::string_view version, std::size_t padding) const {
        return "#!/bin/sh\nprintf '%s %s\\n' " + std::string(version) + " \"$0\" >> '" + log.string() + "'\nexit 0\n" +
               installer_body(padding);
    }
    // The running program at `folder`/Velmora.AppImage (0.1.0) and the verified download of
    // 0.2.0; the release record of the download.
    Download make_files(const std::string& folder, std::size_t padding = 4096) {
        program = temp.path() / folder / "Velmora.AppImage";
        std::filesystem::create_directories(program.parent_path());
        old_bytes = fake_program("0.1.0", padding);
        write_all(program, old_bytes, 0755);
        installer = temp.path() / "downloads" / "velmora-0.2.0-linux-x64.AppImage";
        std::filesystem::create_directories(installer.parent_path());
        new_bytes = fake_program("0.2.0", padding + 1000);
        write_all(installer, new_bytes, 0600);
        std::filesystem::remove(log);
        return Download{"0.2.0", installer.filename().string(), new_bytes.size(), sha256_hex(new_bytes), {},
                        "linux-x64", "x86_64", "appimage"};
    }
    std::expected<pid_t, std::string> launch(const Download& d, pid_t parent) const {
        return install::spawn_detached(install::launch_request(installer, d, {program, status}, parent));
    }

    const std::filesystem::path scratch = temp.path() / "scratch";
    const std::filesystem::path status = temp.path() / "config/install-status";
    const std::filesystem::path log = temp.path() / "ran.log";
    std::filesystem::path program;
    std::filesystem::path installer;
    std::string old_bytes;
    std::string new_bytes;
};

// The parent is killed, as a crashing program would be; a parent that has already ended is
// not waited for. Awkward folder names arrive unchanged: the paths travel only in the
// environment.
TEST_F(ProgramReplace, ReplacesTheProgramOnceTheParentEndsAndStartsItOnce) {
    struct Case {
        std::string folder;
        bool parent_runs;
    };
    const Case cases[] = {
        {"apps", true},
        {"with spaces $HOME `id` 'single' \"double\" ; $(id) \\ end", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const Download d = make_files(c.folder);
        const pid_t parent = start({c.parent_runs ? "/bin/sleep" : "/bin/true", "30"});
        if (!c.parent_runs) {
            ASSERT_EQ(wait_exit(parent), 0);
        }
        const auto launcher = launch(d, parent);
        ASSERT_TRUE(launcher) << launcher.error();
        if (c.parent_runs) {
            ASSERT_TRUE(launcher_waits(*launcher)) << "the launcher ended while its parent runs";
            EXPECT_EQ(read_all(program), old_bytes) << "replaced while the program runs";
            EXPECT_FALSE(std::filesystem::exists(log));
            EXPECT_EQ(::getsid(*launcher), *launcher) << "the launcher leads a session of its own";
            end(parent);
        }
        EXPECT_EQ(wait_exit(*launcher), 0);
        EXPECT_EQ(read_all(program), new_bytes);
        EXPECT_EQ(mode_of(program), 0755u);
        EXPECT_EQ(read_all(log), "0.2.0 " + program.string() + "\n") << "the new program, once, in its own place";
        EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"Velmora.AppImage"}) << "staging left";
        EXPECT_TRUE(names_in(scratch).empty()) << "a copy in $TMPDIR";
        EXPECT_EQ(install::read_status(status), (install::LaunchStatus{true, "0.2.0", "", ""}));
    }
}

// The download changed or vanished after the hand-off: the old program stays (the same
// file), nothing runs, and the record names the step.
TEST_F(ProgramReplace, SpoiledDownloadLeavesTheOldProgramAndRecordsWhy) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        install::LaunchStatus recorded;
    };
    const Case cases[] = {
        {"changed byte",
         [](const std::filesystem::path& p) {
             std::string bytes = read_all(p);
             bytes.back() ^= 1;
             write_all(p, bytes, 0600);
         },
         {false, "0.2.0", "verification", std::string(installer_verification_text)}},
        {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
         {false, "0.2.0", "write", std::error_code(ENOENT, std::generic_category()).message()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Download d = make_files("apps");
        const ino_t before = inode_of(program);
        const pid_t parent = start({"/bin/sleep", "30"});
        const auto launcher = launch(d, parent);
        ASSERT_TRUE(launcher) << launcher.error();
        c.spoil(installer);
        end(parent);
        EXPECT_EQ(wait_exit(*launcher), 1);
        EXPECT_EQ(read_all(program), old_bytes);
        EXPECT_EQ(inode_of(program), before);
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"Velmora.AppImage"});
        EXPECT_EQ(install::read_status(status), c.recorded);
    }
    EXPECT_EQ(install::failure_reason(*install::read_status(status)), "No such file or directory");
    EXPECT_EQ(install::failure_reason({false, "0.2.0", "verification", "anything"}), installer_verification_text);
}

// A folder that became read-only after the hand-off: the old program stays and the record
// holds the system's text. Run as another user when the tests run as root, whom the mode
// does not stop.
TEST_F(ProgramReplace, ReadOnlyFolderLeavesTheOldProgramAndRecordsTheSystemText) {
    const Download d = make_files("apps");
    if (::geteuid() == 0) {
        for (const auto& p : {program.parent_path(), program, status.parent_path()}) {
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        }
        ::chmod(installer.parent_path().c_str(), 0755);
        ::chmod(installer.c_str(), 0644);
    }
    const bool refused = as_unprivileged([&] {
        const pid_t parent = start({"/bin/sleep", "30"});
        const auto launcher = launch(d, parent);
        if (!launcher) return false;
        ::chmod(program.parent_path().c_str(), 0555);
        end(parent);
        return wait_exit(*launcher) == 1;
    });
    ::chmod(program.parent_path().c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_all(program), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"Velmora.AppImage"});
    EXPECT_EQ(install::read_status(status),
              (install::LaunchStatus{false, "0.2.0", "write", std::error_code(EACCES, std::generic_category()).message()}));
}

// The launcher killed at random moments of its work: the program file is always the whole
// old or the whole new program.
TEST_F(ProgramReplace, KilledAtRandomMomentsLeavesTheOldOrTheNewProgram) {
    // 8 MiB, so that the copy, the hash and the flush take a while to land in.
    constexpr std::size_t padding = 8 << 20;
    Download d = make_files("apps", padding);
    // One whole run first, to know how long the work after the parent's end takes.
    const pid_t first_parent = start({"/bin/sleep", "30"});
    auto first = launch(d, first_parent);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(launcher_waits(*first));
    const auto ended = Clock::now();
    end(first_parent);
    ASSERT_EQ(wait_exit(*first), 0);
    const auto work = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - ended);
    ASSERT_EQ(read_all(program), new_bytes);

    std::mt19937 random(20261101);
    std::uniform_int_distribution<long> at(0, work.count() * 3 / 2);
    int old_count = 0;
    int new_count = 0;
    int staging_left = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        write_all(program, old_bytes, 0755);
        const pid_t parent = start({"/bin/sleep", "30"});
        const auto launcher = launch(d, parent);
        ASSERT_TRUE(launcher) << launcher.error();
        ASSERT_TRUE(launcher_waits(*launcher));
        end(parent);
        std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
        ::kill(-*launcher, SIGKILL);  // the launcher's whole session, the tools it runs included
        ASSERT_NE(wait_exit(*launcher), -1);
        const std::string now = read_all(program);
        const bool is_old = now == old_bytes;
        const bool is_new = now == new_bytes;
        EXPECT_TRUE(is_old || is_new) << "a program of " << now.size() << " bytes";
        EXPECT_EQ(mode_of(program), 0755u);
        old_count += is_old ? 1 : 0;
        new_count += is_new ? 1 : 0;
        // A killed launcher cannot remove its copy; the next round starts clean.
        for (const std::string& name : names_in(program.parent_path())) {
            if (name == "Velmora.AppImage") continue;
            ++staging_left;
            std::filesystem::remove(program.parent_path() / name);
        }
    }
    std::printf("launcher work %.1f ms; 20 kills: %d old, %d new, %d left a staged copy\n",
                static_cast<double>(work.count()) / 1000.0, old_count, new_count, staging_left);
    EXPECT_EQ(old_count + new_count, 20);
}

// A copy that a killed launcher left is removed by the next launch once it is ten minutes
// old; a fresh one may be another launcher's work, and other names are not ours.
TEST_F(ProgramReplace, NextLaunchRemovesStaleCopiesOfItsOwn) {
    const Download d = make_files("apps");
    const std::filesystem::path folder = program.parent_path();
    write_all(folder / ".velmora-update-Ab12Cd", "killed an hour ago", 0600);
    write_all(folder / ".velmora-update-Ef34Gh", "killed just now", 0600);
    write_all(folder / ".velmora-update-notes", "the user's", 0600);
    const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(folder / ".velmora-update-Ab12Cd", hour_ago);
    std::filesystem::last_write_time(folder / ".velmora-update-notes", hour_ago);
    const pid_t parent = start({"/bin/true"});
    ASSERT_EQ(wait_exit(parent), 0);
    const auto launcher = launch(d, parent);
    ASSERT_TRUE(launcher) << launcher.error();
    EXPECT_EQ(wait_exit(*launcher), 0);
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{".velmora-update-Ef34Gh", ".velmora-update-notes", "Velmora.AppImage"}));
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

TEST_F(ProgramReplace, RequestCarriesEverythingOnlyInTheEnvironment) {
    const Download d = make_files("with spaces $HOME `id`");
    write_all(status, "velmora-install 1\nfailed\n0.2.0\nwrite\nearlier\n", 0644);
    Recorded rec;
    ASSERT_TRUE(install::hand_off(installer, d, {program, status}, rec.launcher()));
    EXPECT_FALSE(std::filesystem::exists(status)) << "an earlier record would speak for this launch";
    ASSERT_EQ(rec.requests.size(), 1u);
    const install::LaunchRequest& r = rec.requests[0];
    EXPECT_EQ(r.program, "/bin/sh");
    EXPECT_EQ(r.argv, (std::vector<std::string>{"sh", "-c", std::string(install::launcher_script),
                                                "velmora-update-launcher"}));
    EXPECT_EQ(r.added_environment, (std::vector<std::pair<std::string, std::string>>{
                                       {"CORVEL_UPDATE_PARENT", std::to_string(::getpid())},
                                       {"CORVEL_UPDATE_INSTALLER", installer.string()},
                                       {"CORVEL_UPDATE_SHA", d.sha256},
                                       {"CORVEL_UPDATE_TARGET", program.string()},
                                       {"CORVEL_UPDATE_STATUS", status.string()},
                                       {"CORVEL_UPDATE_VERSION", "0.2.0"}}));
    for (const std::string& value : {installer.string(), program.string(), status.string(), d.sha256}) {
        EXPECT_EQ(r.argv[2].find(value), std::string::npos) << value;
    }
    // No program of the script is looked up on PATH, and nothing is started from /tmp.
    EXPECT_EQ(r.argv[2].find("/tmp"), std::string::npos);
}

TEST_F(ProgramReplace, ChangedOrDeletedInstallerFailsVerificationAndStartsNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"last byte changed",
         [](const std::filesystem::path& p) {
             std::string bytes = read_all(p);
             bytes.back() = 'X';
             write_all(p, bytes, 0600);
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
        const Download d = make_files("apps");
        c.spoil(installer);
        Recorded rec;
        const auto got = install::hand_off(installer, d, {program, status}, rec.launcher());
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), "The saved installer failed verification.") << c.what;
        EXPECT_TRUE(rec.requests.empty()) << c.what;
    }
}

TEST_F(ProgramReplace, FailedStartGivesTheSystemTextAndLeavesNoProcess) {
    const Download d = make_files("apps");
    const auto got = install::hand_off(installer, d, {program, status}, [](const install::LaunchRequest& r) {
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

// Which program file an installation replaces, from the APPIMAGE variable.
TEST_F(ProgramReplace, ReplacedProgramIsTheWritableRegularFileAppimageNames) {
    make_files("apps");
    std::filesystem::create_symlink(program, temp.path() / "link.AppImage");
    EXPECT_EQ(install::replaced_program(program.string()), program);
    EXPECT_EQ(install::replaced_program((temp.path() / "link.AppImage").string()), program) << "links are resolved";
    EXPECT_FALSE(install::replaced_program(std::nullopt));
    EXPECT_FALSE(install::replaced_program(""));
    EXPECT_FALSE(install::replaced_program("Velmora.AppImage")) << "a relative path";
    EXPECT_EQ(install::replaced_program((temp.path() / "missing").string()),
              decltype(install::replaced_program(""))(std::unexpect, "No such file or directory"));
    EXPECT_FALSE(install::replaced_program(program.parent_path().string())) << "a folder";
    // A folder the user may not write: nothing can be replaced there.
    ::chmod(program.parent_path().c_str(), 0555);
    EXPECT_TRUE(as_unprivileged([&] {
        const auto got = install::replaced_program(program.string());
        return !got && got.error() == std::error_code(EACCES, std::generic_category()).message();
    }));
    ::chmod(program.parent_path().c_str(), 0755);
}

TEST_F(ProgramReplace, StatusRecordIsReadOnlyInItsExactForm) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<install::LaunchStatus> read;
    };
    const Case cases[] = {
        {"replaced", "velmora-install 1\nreplaced\n0.2.0\n\n\n", install::LaunchStatus{true, "0.2.0", "", ""}},
        {"failed", "velmora-install 1\nfailed\n0.2.0\nreplace\nNo space left on device\n",
         install::LaunchStatus{false, "0.2.0", "replace", "No space left on device"}},
        {"another header", "velmora-install 2\nreplaced\n0.2.0\n\n\n", std::nullopt},
        {"a line short", "velmora-install 1\nreplaced\n0.2.0\n\n", std::nullopt},
        {"unknown outcome", "velmora-install 1\nmaybe\n0.2.0\n\n\n", std::nullopt},
        {"larger than 4 KiB", "velmora-install 1\nfailed\n0.2.0\nwrite\n" + std::string(5000, 'x') + "\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write_all(status, c.text, 0644);
        EXPECT_EQ(install::read_status(status), c.read) << c.name;
    }
    std::filesystem::remove(status);
    EXPECT_EQ(install::read_status(status), std::nullopt);
    ASSERT_EQ(::mkfifo(status.c_str(), 0600), 0);
    EXPECT_EQ(install::read_status(status), std::nullopt) << "a FIFO is no record, and opening it does not wait";
}

}  // namespace
}  // namespace velmora::update
