// The update jobs on their own detached threads, against the local HTTPS server.
#include <mutex>

#include "update_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

using testing::ScriptedReply;
using update_worker::JobLink;

std::string up_to_date_body() {
    return R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false,"download":null})";
}

class UpdateJobs : public UpdateServerTest {
protected:
    const std::string body = installer_body(64 * 1024);
    std::shared_ptr<UpdateDialog> dialog = new_dialog(update_state::Checking{});
    RepaintProbe probe;

    JobLink link() const { return JobLink{dialog, probe.signal}; }

    // The feed names the download origin's address; here the server is both origins.
    std::string offer_body() const {
        const Download d = record(body);
        return std::string(R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"1.4.0","channel":"stable","updateAvailable":true,)") +
               R"("download":{"version":"1.4.0","fileName":")" + d.fileName + R"(","size":)" + std::to_string(d.size) +
               R"(,"sha256":")" + d.sha256 + R"(","url":")" + d.url +
               R"(","platform":"linux-x64","arch":"x86_64","kind":"appimage"}})";
    }

    // Runs the job on its own detached thread and waits until it has posted and let go of
    // the dialog (the test's handle is then the only one left).
    void run(update_worker::Job job, long handles_left = 1) {
        ASSERT_TRUE(update_worker::spawn(std::move(job)));
        ASSERT_TRUE(eventually([&] { return dialog.use_count() == handles_left; })) << "the job did not end";
    }
    void check(bool automatic) {
        run(update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, automatic, settings()));
    }
    DialogFields fields() const { return dialog->snapshot(); }
};

TEST_F(UpdateJobs, DeclinedAutomaticCheckSendsNoRequest) {
    write_file(R"({"automatic":true,"last_check":)" + std::to_string(prefs::unix_now()) + R"(,"pending":null})");
    server_->set_reply(reply(up_to_date_body()));
    const std::size_t before = request_count();
    check(true);
    EXPECT_EQ(fields().state, UpdateState(update_state::Idle{}));
    EXPECT_EQ(request_count(), before);
    EXPECT_EQ(probe.requests(), 1);

    // Automatic checking off declines a due check too.
    write_file(R"({"automatic":false,"last_check":0,"pending":null})");
    check(true);
    EXPECT_EQ(fields().state, UpdateState(update_state::Idle{}));
    EXPECT_FALSE(fields().prefs.automatic);
    EXPECT_EQ(request_count(), before);
}

TEST_F(UpdateJobs, CheckPostsOneOutcome) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool automatic;
        UpdateState state;
        bool opens;
    };
    const Case cases[] = {
        {"up to date", reply(up_to_date_body()), false, update_state::UpToDate{}, false},
        {"manual find", reply(offer_body()), false, update_state::Available{record(body)}, false},
        {"automatic find", reply(offer_body()), true, update_state::Available{record(body)}, true},
        {"service error", reply(up_to_date_body(), 503, "Service Unavailable"), true,
         update_state::Failed{"The requested URL returned error: 503"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file());  // no file: automatic on, never checked, so due
        dialog->modify([](DialogFields& f) {
            f.state = update_state::Checking{};
            f.open = false;
        });
        server_->set_reply(c.reply);
        const std::size_t before = request_count();
        const int repaints = probe.requests();
        check(c.automatic);
        const DialogFields f = fields();
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.open, c.opens);
        EXPECT_EQ(request_count(), before + 1);
        EXPECT_EQ(probe.requests(), repaints + 1);
        // The recorded check reaches the in-memory preferences.
        EXPECT_EQ(f.prefs.last_check, prefs::read(file())->last_check);
        EXPECT_NE(f.prefs.last_check, 0u);
    }
}

TEST_F(UpdateJobs, StalledCheckEndsWithTheTimeOutText) {
    using namespace std::chrono_literals;
    ScriptedReply stall;
    stall.mode = ScriptedReply::Mode::Stall;
    server_->set_reply(stall);
    const ReleaseSettings short_total = ReleaseSettingsForTests::make(
        server_->origin(), server_->origin(), server_->ca_file().string(), {.connect = 5s, .read = 45s, .feed_total = 300ms});
    run(update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, false, short_total));
    const DialogFields f = fields();
    const auto* failed = std::get_if<update_state::Failed>(&f.state);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.starts_with("Operation timed out after")) << failed->error;
}

TEST_F(UpdateJobs, PreferencesFailureEndsTheCheckWithItsText) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const std::size_t before = request_count();
    check(false);
    EXPECT_EQ(fields().state, UpdateState(update_state::Failed{std::string(no_config_dir_text)}));
    EXPECT_EQ(request_count(), before);
}

TEST_F(UpdateJobs, ClosingTheDialogWhileACheckRunsKeepsItsOutcome) {
    gui::Context context;
    dialog = UpdateDialog::register_in(context, DialogFields{.state = update_state::Checking{}, .product = "velmora",
                                                             .version = "0.1.0", .open = true});
    ScriptedReply slow = reply(up_to_date_body());
    slow.mode = ScriptedReply::Mode::Trickle;
    slow.chunk_bytes = 16;
    slow.chunk_delay_ms = 30;
    server_->set_reply(slow);
    const std::size_t before = request_count();
    ASSERT_TRUE(update_worker::spawn(
        update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, false, settings())));
    ASSERT_TRUE(eventually([&] { return request_count() > before; }));
    dialog->modify([](DialogFields& f) { f.open = false; });
    dialog.reset();  // only the registry and the job hold it now
    ASSERT_TRUE(eventually([&] { return probe.requests() == 1; }));
    const auto found = UpdateDialog::find(context);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(eventually([&] { return found.use_count() == 2; }));  // the registry's and ours
    EXPECT_EQ(found->snapshot().state, UpdateState(update_state::UpToDate{}));
    EXPECT_FALSE(found->snapshot().open);
}

TEST_F(UpdateJobs, DownloadPostsProgressThenOneOutcome) {
    const Download d = record(body);
    dialog->modify([&](DialogFields& f) { f.state = update_state::Downloading{0, d.size}; });
    server_->set_reply(reply(body));
    // A clock that stands still: the only progress post is the one with the full count.
    const auto still = std::make_shared<gui::testing::FakeClock>();
    run(update_worker::download_job(link(), "velmora", d, settings(), still));
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), std::nullopt}));
    EXPECT_EQ(probe.requests(), 2);  // that progress post and the outcome

    // Already saved: no request, no progress, one outcome.
    const std::size_t before = request_count();
    run(update_worker::download_job(link(), "velmora", d, settings()));
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), std::nullopt}));
    EXPECT_EQ(request_count(), before);
    EXPECT_EQ(probe.requests(), 3);

    std::filesystem::remove(installer_path());
    server_->set_reply(reply(body, 404, "Not Found"));
    run(update_worker::download_job(link(), "velmora", d, settings()));
    EXPECT_EQ(fields().state, UpdateState(update_state::Failed{std::string(download_unexpected_text)}));
    EXPECT_EQ(probe.requests(), 4);
}

// A hand-off stand-in that records its calls from the job's thread.
struct RecordedHandOff {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, std::string>> calls;  // installer, version
    std::optional<std::string> fails_with;
};

update_worker::HandOff recording(const std::shared_ptr<RecordedHandOff>& r) {
    return [r](const std::filesystem::path& installer, const Download& d) -> std::expected<void, std::string> {
        std::lock_guard lock(r->mutex);
        r->calls.emplace_back(installer, d.version);
        if (r->fails_with) return std::unexpected(*r->fails_with);
        return {};
    };
}

TEST_F(UpdateJobs, InstallMarksPendingAndHandsOff) {
    const Download d = record(body);
    const auto hand_off = std::make_shared<RecordedHandOff>();
    run(update_worker::install_job(link(), "velmora", d, installer_path(), recording(hand_off)));
    EXPECT_EQ(fields().state, UpdateState(update_state::Ready{}));
    EXPECT_EQ(prefs::read(file())->pending, "1.4.0");
    EXPECT_EQ(probe.requests(), 1);
    std::lock_guard lock(hand_off->mutex);
    EXPECT_EQ(hand_off->calls, (std::vector<std::pair<std::filesystem::path, std::string>>{{installer_path(), "1.4.0"}}));
}

TEST_F(UpdateJobs, FailedHandOffClearsPendingAndKeepsTheInstaller) {
    const Download d = record(body);
    const auto hand_off = std::make_shared<RecordedHandOff>();
    hand_off->fails_with = "The saved installer failed verification.";
    run(update_worker::install_job(link(), "velmora", d, installer_path(), recording(hand_off)));
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), *hand_off->fails_with}));
    EXPECT_EQ(prefs::read(file())->pending, std::nullopt);

    // A mark that cannot be written: no hand-off at all.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    run(update_worker::install_job(link(), "velmora", d, installer_path(), recording(hand_off)));
    EXPECT_EQ(fields().state,
              UpdateState(update_state::Downloaded{d, installer_path(), std::string(no_config_dir_text)}));
    std::lock_guard lock(hand_off->mutex);
    EXPECT_EQ(hand_off->calls.size(), 1u);
}

TEST(UpdateWorker, SpawnRunsTheJobOnAnotherThread) {
    auto ran_on = std::make_shared<std::atomic<std::thread::id>>();
    ASSERT_TRUE(update_worker::spawn([ran_on] { ran_on->store(std::this_thread::get_id()); }));
    ASSERT_TRUE(eventually([&] { return ran_on.use_count() == 1; }));
    EXPECT_NE(ran_on->load(), std::thread::id());
    EXPECT_NE(ran_on->load(), std::this_thread::get_id());
}

TEST(UpdateWorker, BlockOnReturnsTheOperationsResult) {
    auto runtime = update_worker::build_runtime();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(update_worker::block_on(*runtime, [](update_worker::Runtime&) { return 42; }), 42);
    // A runtime serves one operation after another.
    EXPECT_EQ(update_worker::block_on(*runtime, [](update_worker::Runtime&) { return 7; }), 7);
}

}  // namespace
}  // namespace velmora::update
