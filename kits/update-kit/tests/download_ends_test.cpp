// How an installer download ends other than by success: its total time-out, the low-speed
// rule, the dialog's cancel, a server certificate for another name, and failing writes,
// flushes and renames. Each leaves no partial file; and the saved file's modes. A download
// killed with its process leaves its temporary file, which the next start removes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dialog_fakes.hpp"
#include "src/release/download_steps.hpp"
#include "update_fixture.hpp"
#include "velmora/base/atomic_file.hpp"
#include "velmora/gui/clock.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;
using Saved = std::expected<std::filesystem::path, std::string>;

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class DownloadEnds : public UpdateServerTest {
protected:
    const std::string body = installer_body(64 * 1024);
    const Download d = record(body);
    std::shared_ptr<UpdateDialog> dialog = new_dialog(update_state::Downloading{0, d.size});
    RepaintProbe probe;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    Saved fetch(const ReleaseSettings& s, const files::FileCalls& calls = files::system_file_calls()) {
        auto runtime = update_worker::build_runtime();
        if (!runtime) return std::unexpected(runtime.error());
        download::ProgressSink sink{dialog, probe.signal, d.size, nullptr, gui::steady_clock()->now_seconds(), cancel};
        return update_worker::block_on(*runtime, [&](update_worker::Runtime& r) {
            return download::fetch_installer(r, "velmora", d, sink, s, calls);
        });
    }
    static ScriptedReply trickle(std::string body, int chunk_bytes, int delay_ms) {
        ScriptedReply r = reply(std::move(body));
        r.mode = ScriptedReply::Mode::Trickle;
        r.chunk_bytes = chunk_bytes;
        r.chunk_delay_ms = delay_ms;
        return r;
    }
    // Nothing but the lock: no partial file, no installer.
    void expect_nothing_saved() const { EXPECT_EQ(download_names(), std::vector<std::string>{"download.lock"}); }
};

TEST_F(DownloadEnds, TotalTimeOutFollowsTheSizeWithAFloor) {
    const ClientTimeouts standard;
    EXPECT_EQ(standard.download_total(0), 60s);
    EXPECT_EQ(standard.download_total(64 * 1024 * 1024), 60s + 1024s);
    EXPECT_EQ(standard.download_total(std::uint64_t{1} << 32), 60s + 65536s);

    // 1 KiB every 40 ms is far above the low-speed rule, but 64 KiB take 2.5 s against a
    // total of 0.5 s + 64 KiB at 1 MiB/s = 0.56 s.
    ClientTimeouts t;
    t.download_floor = 500ms;
    t.download_bytes_per_s = 1024 * 1024;
    server_->set_reply(trickle(body, 1024, 40));
    const Saved got = fetch(settings(t));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Operation timed out after")) << got.error();
    expect_nothing_saved();
}

// A server that sends one byte a second holds the download only as long as the low-speed
// window: here 1 KiB/s over 2 s, so the rule ends it after about 2 s, long before the total
// time-out (61 s for 64 KiB) and the 18 hours the body would take.
TEST_F(DownloadEnds, OneByteASecondEndsByTheLowSpeedRule) {
    ClientTimeouts t;
    t.low_speed_bytes_per_s = 1024;
    t.low_speed_window = 2s;
    server_->set_reply(trickle(body, 1, 1000));
    const Saved got = fetch(settings(t));
    ASSERT_FALSE(got);
    // The low-speed rule's own text: the total time-out would say "Operation timed out after".
    EXPECT_EQ(got.error(), "Operation too slow: less than 1024 bytes per second received over 2000 milliseconds");
    expect_nothing_saved();
}

// A steady download at twice the rule's rate is not ended by it.
TEST_F(DownloadEnds, DownloadAboveTheLowSpeedRuleGoesOn) {
    ClientTimeouts t;
    t.low_speed_bytes_per_s = 32 * 1024;
    t.low_speed_window = 300ms;
    server_->set_reply(trickle(body, 8192, 125));  // 64 KiB/s for 1 s
    const Saved got = fetch(settings(t));
    ASSERT_TRUE(got) << got.error();
}

// Raised while the body trickles in (3.2 s in all): the download ends with the cancel's text.
TEST_F(DownloadEnds, CancelEndsTheDownload) {
    server_->set_reply(trickle(body, 1024, 50));
    Saved got;
    std::thread running([&] { got = fetch(settings()); });
    ASSERT_TRUE(eventually([&] { return probe.requests() >= 1; }));  // bytes are arriving
    cancel->store(true);
    running.join();
    EXPECT_EQ(got, Saved(std::unexpect, download_cancelled_text));
    expect_nothing_saved();
}

TEST_F(DownloadEnds, CertificateForAnotherNameIsRefusedBeforeAnyRequest) {
    testing::LocalHttpsServer impostor(testing::LocalHttpsServer::Signer::OtherName);
    ASSERT_EQ(impostor.start_error(), "");
    impostor.set_reply(reply(body));
    Download there = d;
    there.url = impostor.origin() + "/downloads/velmora/" + file_name;
    auto runtime = update_worker::build_runtime();
    ASSERT_TRUE(runtime);
    download::ProgressSink sink{dialog, probe.signal, d.size, nullptr, 0.0, nullptr};
    const ReleaseSettings trusting = ReleaseSettingsForTests::make(impostor.origin(), impostor.origin(),
                                                                   impostor.ca_file().string());
    const Saved got = update_worker::block_on(
        *runtime, [&](update_worker::Runtime& r) { return download::fetch_installer(r, "velmora", there, sink, trusting); });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("SSL: no alternative certificate subject name matches target host name"))
        << got.error();
    EXPECT_TRUE(impostor.requests().empty());
    expect_nothing_saved();
}

// A full disk while writing, a failing flush and a failing rename: the system's text (the
// rename's after the fixed prefix), no temporary file, and an earlier file left as it was.
TEST_F(DownloadEnds, FailedWriteFlushOrRenameGiveTheirTexts) {
    struct Case {
        const char* name;
        files::FileCalls calls;
        std::string text;
    };
    const Case cases[] = {
        {"disk full", {[](int, const void*, std::size_t) -> ssize_t { errno = ENOSPC; return -1; }, &::fsync, &::rename},
         system_text(ENOSPC)},
        {"flush", {&::write, [](int) { errno = EIO; return -1; }, &::rename}, system_text(EIO)},
        {"rename", {&::write, &::fsync, [](const char*, const char*) { errno = EXDEV; return -1; }},
         std::string(persist_failed_prefix) + system_text(EXDEV)},
    };
    std::filesystem::create_directories(download_folder());
    std::ofstream(installer_path(), std::ios::binary) << "an older file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_reply(reply(body));
        EXPECT_EQ(fetch(settings(), c.calls), Saved(std::unexpect, c.text));
        EXPECT_EQ(download_names(), (std::vector<std::string>{"download.lock", file_name}));
        std::ifstream in(installer_path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older file");
    }
}

// The saved installer is the user's alone: 0600 in a 0700 folder, also when the folder was
// made open before.
TEST_F(DownloadEnds, SavedInstallerIsPrivate) {
    std::filesystem::create_directories(download_folder());
    ::chmod(download_folder().c_str(), 0755);
    server_->set_reply(reply(body));
    const Saved got = fetch(settings());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(mode_of(download_folder()), 0700u);
    EXPECT_EQ(mode_of(*got), 0600u);
}

// A download killed mid-way (its process ends by SIGKILL while the body trickles in) leaves
// its temporary file; the next start removes it through the dialog's first frame, and keeps
// the earlier installer, the lock and every name that is not one of its temporaries.
class DownloadKilled : public DownloadEnds {
protected:
    // A death test's process runs the test again from the start, in folders of its own; its
    // statement moves to the first process's folders, named in the environment it inherits.
    static constexpr const char* parent_names[] = {"VELMORA_TEST_PARENT_XDG_CONFIG_HOME",
                                                   "VELMORA_TEST_PARENT_XDG_CACHE_HOME"};
    void SetUp() override {
        DownloadEnds::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Set by the first process only: a death test's process keeps what it inherited.
        ::setenv(parent_names[0], std::getenv("XDG_CONFIG_HOME"), 0);
        ::setenv(parent_names[1], std::getenv("XDG_CACHE_HOME"), 0);
    }
    void TearDown() override {
        for (const char* name : parent_names) ::unsetenv(name);
        DownloadEnds::TearDown();
    }
    static void into_parent_folders() {
        ::setenv("XDG_CONFIG_HOME", std::getenv(parent_names[0]), 1);
        ::setenv("XDG_CACHE_HOME", std::getenv(parent_names[1]), 1);
    }
    static std::filesystem::path parent_download_folder() {
        return std::filesystem::path(std::getenv(parent_names[1])) / "corvel-software/velmora/updates";
    }
    static std::vector<std::string> temporaries() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(parent_download_folder(), ec)) {
            const std::string n = e.path().filename().string();
            if (base::is_temporary_name(n, ".tmp", "") && e.is_regular_file(ec)) out.push_back(n);
        }
        return out;
    }
};

TEST_F(DownloadKilled, NextStartRemovesTheKilledDownloadsTemporaryFile) {
    std::filesystem::create_directories(download_folder());
    std::ofstream(installer_path(), std::ios::binary) << "an older file";
    const std::vector<std::string> others = {".tmpABCDE", ".tmpABCDEFG", "notes.txt", "tmpABCDEF"};
    for (const std::string& n : others) std::ofstream(download_folder() / n) << n;
    std::filesystem::create_directory(download_folder() / ".tmpfolder");
    // A change that died in the settings folder left its temporary there too.
    const std::string settings_text = prefs::serialise(Prefs{false, 0, std::nullopt});
    write_file(settings_text);
    std::ofstream(folder() / "updates.lock");
    std::ofstream(folder() / ".tmpQWERTY") << "half";

    // 64 KiB at 1 KiB per 50 ms: killed once 8 KiB are on the disk.
    EXPECT_EXIT(
        {
            into_parent_folders();
            server_->set_reply(trickle(body, 1024, 50));
            std::thread killer([] {
                for (;;) {
                    for (const std::string& n : temporaries()) {
                        std::error_code ec;
                        const std::uintmax_t size = std::filesystem::file_size(parent_download_folder() / n, ec);
                        if (!ec && size >= 8192) ::kill(::getpid(), SIGKILL);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            killer.detach();
            (void)fetch(settings());
            std::fputs("the download ended before it was killed\n", stderr);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(temporaries().size(), 1u) << "the killed download left no temporary file";

    // The next start: the dialog's first frame, whose load job sweeps the folders.
    EXPECT_EXIT(
        {
            into_parent_folders();
            gui::testing::Harness h;
            use_fixed_fonts(h.ctx());
            const UpdateServices& real = UpdateServices::system();
            const auto loading = [&] {
                const auto found = UpdateDialog::find(h.ctx());
                return !found || found->snapshot().loading;
            };
            for (int i = 0; i < 3000 && (i == 0 || loading()); ++i) {
                h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", real); });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::exit(loading() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(temporaries().empty());
    std::vector<std::string> kept = others;
    kept.insert(kept.end(), {".tmpfolder", "download.lock", file_name});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(download_names(), kept);
    std::ifstream in(installer_path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older file");
    EXPECT_TRUE(strays().empty());
    EXPECT_EQ(file_text(), settings_text);
}

// The sweep's own rules: only temporaries written before the given start go, and none while a
// download holds the folder's lock.
TEST_F(DownloadKilled, SweepKeepsNewerFilesAndAHeldFolder) {
    std::filesystem::create_directories(download_folder());
    const int lock = ::open((download_folder() / "download.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    std::ofstream(download_folder() / ".tmpAAAAAA") << "left";
    const auto after_it = std::chrono::system_clock::now() + std::chrono::seconds(5);
    const auto before_it = std::chrono::system_clock::now() - std::chrono::seconds(5);
    const int holder = ::open((download_folder() / "download.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(files::remove_stale_temps(download_folder(), "download.lock", after_it), 0u) << "a download runs";
    ::close(holder);
    EXPECT_EQ(files::remove_stale_temps(download_folder(), "download.lock", before_it), 0u) << "written after the start";
    EXPECT_EQ(files::remove_stale_temps(download_folder(), "download.lock", after_it), 1u);
    EXPECT_EQ(download_names(), std::vector<std::string>{"download.lock"});
    ::close(lock);
}

}  // namespace
}  // namespace velmora::update
