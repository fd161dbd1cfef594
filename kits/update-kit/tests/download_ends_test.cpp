// How an installer download ends other than by success: its total time-out, the low-speed
// rule, the dialog's cancel, a server certificate for another name, and failing writes,
// flushes and renames. Each leaves no partial file; and the saved file's modes.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/release/download_steps.hpp"
#include "update_fixture.hpp"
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

}  // namespace
}  // namespace velmora::update
