// The update jobs on their own detached threads, against the local HTTPS server.
#include <fstream>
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

// The latest version equals the 0.1.0 that check() passes as the running one, so this reply leads
// to UpToDate.
std::string up_to_date_body() {
    return R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false,"download":null})";
}

// Runs one job at a time against a dialog that the test also holds. A job reports through the
// dialog's fields and the repaint signal, and its end shows as a drop in the dialog's reference
// count.
class UpdateJobs : public UpdateServerTest {
protected:
    const std::string body = installer_body(64 * 1024);
    std::shared_ptr<UpdateDialog> dialog = new_dialog(update_state::Checking{});
    RepaintProbe probe;

    // Copies both shared pointers, so a job built from the link holds one more reference to the
    // dialog. run() waits for exactly that reference to go.
    JobLink link() const { return JobLink{dialog, probe.signal}; }

    // The feed names the download origin's address; here the server is both origins.
    std::string offer_body() const {
        // Built from the same record that the tests expect, so the parsed offer can be compared
        // with record(body) field by field.
        const Download d = record(body);
        return std::string(R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"1.4.0","channel":"stable","updateAvailable":true,)") +
               R"("download":{"version":"1.4.0","fileName":")" + d.fileName + R"(","size":)" + std::to_string(d.size) +
               R"(,"sha256":")" + d.sha256 + R"(","url":")" + d.url +
               R"(","platform":"linux-x64","arch":"x86_64","kind":"appimage"}})";
    }

    // Runs the job on its own detached thread and waits until it has posted and let go of
    // the dialog (the test's handle is then the only one left).
    void run(update_worker::Job job, long handles_left = 1) {
        // The job has to be moved in: a copy left in this parameter would keep its dialog
        // reference during the wait below, and the count would not come down to handles_left. A
        // failed ASSERT here leaves only run(), and the calling test goes on.
        ASSERT_TRUE(update_worker::spawn(std::move(job)));
        ASSERT_TRUE(eventually([&] { return dialog.use_count() == handles_left; })) << "the job did not end";
    }
    void check(bool automatic) {
        run(update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, automatic, settings()));
    }
    DialogFields fields() const { return dialog->snapshot(); }
};

TEST_F(UpdateJobs, DeclinedAutomaticCheckSendsNoRequest) {
    // A last check stamped with the present moment means that the next automatic one is not due
    // yet.
    write_file(R"({"automatic":true,"last_check":)" + std::to_string(prefs::unix_now()) + R"(,"pending":null})");
    server_->set_reply(reply(up_to_date_body()));
    const std::size_t before = request_count();
    check(true);
    EXPECT_EQ(fields().state, UpdateState(update_state::Idle{}));
    EXPECT_EQ(request_count(), before);
    // A declined check still posts once, which is how the dialog gets from Checking back to Idle.
    EXPECT_EQ(probe.requests(), 1);

    // Automatic checking off declines a due check too.
    write_file(R"({"automatic":false,"last_check":0,"pending":null})");
    check(true);
    EXPECT_EQ(fields().state, UpdateState(update_state::Idle{}));
    // The dialog was created with default preferences, so this value shows that the job read the
    // file and posted what it found.
    EXPECT_FALSE(fields().prefs.automatic);
    EXPECT_EQ(request_count(), before);
}

// Takes manual and automatic checks through the same steps. Of these cases only the automatic find
// opens the dialog; a manual find and an automatic failure leave its open flag alone.
TEST_F(UpdateJobs, CheckPostsOneOutcome) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool automatic;
        UpdateState state;
        bool opens;
    };
    // The 503 case carries a well-formed up-to-date body, so its Failed state can come only from
    // the status code.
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
        // The dialog is shared by the cases, so the state and open flag left by the previous one
        // have to be put back first.
        dialog->modify([](DialogFields& f) {
            f.state = update_state::Checking{};
            f.open = false;
        });
        server_->set_reply(c.reply);
        const std::size_t before = request_count();
        // The probe counts on through the whole loop, so each case is measured against the value
        // before it.
        const int repaints = probe.requests();
        check(c.automatic);
        const DialogFields f = fields();
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.open, c.opens);
        EXPECT_EQ(request_count(), before + 1);
        EXPECT_EQ(probe.requests(), repaints + 1);
        // The recorded check reaches the in-memory preferences.
        EXPECT_EQ(f.prefs.last_check, prefs::read(file())->last_check);
        // This holds for the 503 case too: a check that failed is still recorded as made.
        EXPECT_NE(f.prefs.last_check, 0u);
    }
}

TEST_F(UpdateJobs, StalledCheckEndsWithTheTimeOutText) {
    using namespace std::chrono_literals;
    ScriptedReply stall;
    stall.mode = ScriptedReply::Mode::Stall;
    server_->set_reply(stall);
    // Only the 300 ms total can end this check soon, as the connect and read limits of 5 s and 45
    // s are far longer. It calls run() directly because check() uses the default time-outs.
    const ReleaseSettings short_total = ReleaseSettingsForTests::make(
        server_->origin(), server_->origin(), server_->ca_file().string(), {.connect = 5s, .read = 45s, .feed_total = 300ms});
    run(update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, false, short_total));
    const DialogFields f = fields();
    const auto* failed = std::get_if<update_state::Failed>(&f.state);
    ASSERT_NE(failed, nullptr);
    // Only the start of the text is compared, because the rest depends on the time actually
    // measured.
    EXPECT_TRUE(failed->error.starts_with("Operation timed out after")) << failed->error;
}

TEST_F(UpdateJobs, PreferencesFailureEndsTheCheckWithItsText) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no place for the preferences. The job stops there, before
    // any request, and the count stays as it is here.
    const std::size_t before = request_count();
    check(false);
    EXPECT_EQ(fields().state, UpdateState(update_state::Failed{std::string(no_config_dir_text)}));
    EXPECT_EQ(request_count(), before);
}

TEST_F(UpdateJobs, ClosingTheDialogWhileACheckRunsKeepsItsOutcome) {
    gui::Context context;
    // Replaces the fixture's dialog with one that the context's registry also holds, so that it
    // can outlive the test's handle.
    dialog = UpdateDialog::register_in(context, DialogFields{.state = update_state::Checking{}, .product = "velmora",
                                                             .version = "0.1.0", .open = true});
    ScriptedReply slow = reply(up_to_date_body());
    slow.mode = ScriptedReply::Mode::Trickle;
    // The 129-byte body goes out as eight chunks of 16 and one of 1, about a quarter of a second
    // at 30 ms each. That leaves time to close the dialog before the answer is complete.
    slow.chunk_bytes = 16;
    slow.chunk_delay_ms = 30;
    server_->set_reply(slow);
    const std::size_t before = request_count();
    // Spawned directly, because run() would wait for the end of the job and the dialog has to be
    // closed while it is still going.
    ASSERT_TRUE(update_worker::spawn(
        update_worker::check_job(link(), "velmora", "0.1.0", ReleasePlatform::LinuxX64, false, settings())));
    // A request seen by the server proves that the check is under way before the dialog is closed.
    ASSERT_TRUE(eventually([&] { return request_count() > before; }));
    dialog->modify([](DialogFields& f) { f.open = false; });
    dialog.reset();  // only the registry and the job hold it now
    // The repaint request can come before the job releases its link, so the reference count is
    // waited for separately below.
    ASSERT_TRUE(eventually([&] { return probe.requests() == 1; }));
    const auto found = UpdateDialog::find(context);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(eventually([&] { return found.use_count() == 2; }));  // the registry's and ours
    EXPECT_EQ(found->snapshot().state, UpdateState(update_state::UpToDate{}));
    // The outcome is stored without opening the dialog again.
    EXPECT_FALSE(found->snapshot().open);
}

TEST_F(UpdateJobs, DownloadPostsProgressThenOneOutcome) {
    const Download d = record(body);
    dialog->modify([&](DialogFields& f) { f.state = update_state::Downloading{0, d.size}; });
    server_->set_reply(reply(body));
    // A clock that stands still: the only progress post is the one with the full count.
    const auto still = std::make_shared<gui::testing::FakeClock>();
    run(update_worker::download_job(link(), "velmora", d, nullptr, settings(), still));
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), std::nullopt}));
    EXPECT_EQ(probe.requests(), 2);  // that progress post and the outcome

    // Already saved: no request, no progress, one outcome.
    const std::size_t before = request_count();
    // The installer saved by the first run satisfies this one, so only the outcome adds a repaint,
    // from 2 to 3.
    run(update_worker::download_job(link(), "velmora", d, nullptr, settings()));
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), std::nullopt}));
    EXPECT_EQ(request_count(), before);
    EXPECT_EQ(probe.requests(), 3);

    // Without this removal the saved file would be used again and the 404 reply would not be asked
    // for.
    std::filesystem::remove(installer_path());
    // The body is the right one, so the failure comes from the status alone. No progress is posted
    // for it, and the repaint count rises by just one.
    server_->set_reply(reply(body, 404, "Not Found"));
    run(update_worker::download_job(link(), "velmora", d, nullptr, settings()));
    EXPECT_EQ(fields().state, UpdateState(update_state::Failed{std::string(download_unexpected_text)}));
    EXPECT_EQ(probe.requests(), 4);
}

TEST_F(UpdateJobs, CancelledDownloadOffersTheUpdateAgain) {
    const Download d = record(body);
    dialog->modify([&](DialogFields& f) { f.state = update_state::Downloading{0, d.size}; });
    ScriptedReply slow = reply(body);
    slow.mode = ScriptedReply::Mode::Trickle;
    // 64 KiB in chunks of 1024 bytes makes 64 chunks, about 3.2 s at 50 ms each, so the cancel
    // flag is set well before the last one.
    slow.chunk_bytes = 1024;
    slow.chunk_delay_ms = 50;
    server_->set_reply(slow);
    // Shared with the job, which sees the change made from this thread while it is downloading.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(update_worker::spawn(update_worker::download_job(link(), "velmora", d, cancel, settings())));
    ASSERT_TRUE(eventually([&] { return probe.requests() >= 1; }));  // progress: bytes are arriving
    cancel->store(true);
    ASSERT_TRUE(eventually([&] { return dialog.use_count() == 1; })) << "the job did not end";
    // Cancelling is not treated as a failure: the state goes back to the offer, with the same
    // record, so it can be started again.
    EXPECT_EQ(fields().state, UpdateState(update_state::Available{d}));
    // The partial data is gone and just the lock file remains.
    EXPECT_EQ(download_names(), std::vector<std::string>{"download.lock"});
}

// Hand-off and reveal stand-ins that record their calls from the job's thread.
struct RecordedInstall {
    // The job's thread appends to the calls while the test's thread reads them, so both take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    // The two failure texts are set by a test before it starts the job; an empty one means
    // success.
    std::optional<std::string> fails_with;
    std::optional<std::string> reveal_fails_with;
};

update_worker::HandOff recording(const std::shared_ptr<RecordedInstall>& r) {
    // The shared pointer is captured by value, so the record lives as long as the job does, even
    // after a test has switched to a new one.
    return [r](const std::filesystem::path& installer, const Download& d,
               const install::Replacement& replacement) -> std::expected<void, std::string> {
        std::lock_guard lock(r->mutex);
        r->calls.push_back("hand off " + installer.string() + " " + d.version + " over " +
                           replacement.program.string() + " record " + replacement.status.string());
        // The call is noted before the failure is returned, so a failed hand-off still counts as
        // attempted.
        if (r->fails_with) return std::unexpected(*r->fails_with);
        return {};
    };
}

update_worker::RevealInstaller revealing(const std::shared_ptr<RecordedInstall>& r) {
    return [r](const std::filesystem::path& installer) -> std::expected<void, std::string> {
        std::lock_guard lock(r->mutex);
        r->calls.push_back("reveal " + installer.string());
        if (r->reveal_fails_with) return std::unexpected(*r->reveal_fails_with);
        return {};
    };
}

class InstallJobs : public UpdateJobs {
protected:
    void SetUp() override {
        UpdateJobs::SetUp();
        // The program has to exist as a file before a job starts, since a missing path counts as
        // nothing to replace.
        std::filesystem::create_directories(program.parent_path());
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a job looks at it.
        std::ofstream(program) << "#!/bin/sh\n";
    }
    void install(std::optional<std::string> appimage) {
        run(update_worker::install_job(link(), "velmora", d, installer_path(), std::move(appimage), recording(recorded),
                                       revealing(recorded)));
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(recorded->mutex);
        return recorded->calls;
    }
    // Must keep the exact wording that recording() builds, because the two strings are compared
    // whole.
    std::string hand_off_call() const {
        return "hand off " + installer_path().string() + " 1.4.0 over " + program.string() + " record " +
               (folder() / "install-status").string();
    }

    // Initialised while the fixture is constructed, before SetUp(). It needs the suite's server
    // for the URL and the base class's body for size and digest.
    const Download d = record(body);
    const std::filesystem::path program = temp.path() / "apps/Velmora.AppImage";
    std::shared_ptr<RecordedInstall> recorded = std::make_shared<RecordedInstall>();
};

TEST_F(InstallJobs, AppImageIsMarkedPendingAndHandedOff) {
    install(program.string());
    EXPECT_EQ(fields().state, UpdateState(update_state::Ready{}));
    // The mark stays in the file after a successful hand-off and names the version being
    // installed.
    EXPECT_EQ(prefs::read(file())->pending, "1.4.0");
    EXPECT_EQ(probe.requests(), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{hand_off_call()});
}

TEST_F(InstallJobs, FailedHandOffClearsPendingAndKeepsTheInstaller) {
    recorded->fails_with = "The saved installer failed verification.";
    install(program.string());
    EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), *recorded->fails_with}));
    // The mark made ahead of the hand-off is taken back when that fails, so no install is left
    // looking as if it were under way.
    EXPECT_EQ(prefs::read(file())->pending, std::nullopt);

    // A mark that cannot be written: no hand-off at all.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    install(program.string());
    EXPECT_EQ(fields().state,
              UpdateState(update_state::Downloaded{d, installer_path(), std::string(no_config_dir_text)}));
    // The one call is from the first install. The second ended at the mark, which is also why its
    // error is the missing folder's text and not fails_with.
    EXPECT_EQ(calls().size(), 1u);
}

// Not started from an AppImage, or from one that cannot be replaced: the download is
// revealed to be installed by hand, and nothing is marked pending.
TEST_F(InstallJobs, NothingToReplaceRevealsTheDownloadWithoutAMark) {
    // Four ways to have nothing to replace: no value, an empty one, a path that does not exist,
    // and a directory instead of a file.
    const std::optional<std::string> appimages[] = {std::nullopt, "", (temp.path() / "missing.AppImage").string(),
                                                    program.parent_path().string()};
    for (const auto& appimage : appimages) {
        SCOPED_TRACE(appimage.value_or("unset"));
        // A new record for each pass, so that the list compared below holds only that pass's call.
        recorded = std::make_shared<RecordedInstall>();
        install(appimage);
        EXPECT_EQ(fields().state, UpdateState(update_state::Downloaded{d, installer_path(), std::nullopt, true}));
        EXPECT_EQ(calls(), std::vector<std::string>{"reveal " + installer_path().string()});
        EXPECT_FALSE(std::filesystem::exists(file())) << "a pending mark was written";
    }
    recorded->reveal_fails_with = "could not reveal desktop delivery /x: no file manager";
    install(std::nullopt);
    // When revealing fails too, the final flag stays true and the error text is added beside it.
    EXPECT_EQ(fields().state,
              UpdateState(update_state::Downloaded{d, installer_path(), recorded->reveal_fails_with, true}));
}

TEST(UpdateWorker, SpawnRunsTheJobOnAnotherThread) {
    auto ran_on = std::make_shared<std::atomic<std::thread::id>>();
    ASSERT_TRUE(update_worker::spawn([ran_on] { ran_on->store(std::this_thread::get_id()); }));
    // The job's copy of the pointer goes when the finished job is destroyed, so a count of 1 means
    // the id has been stored.
    ASSERT_TRUE(eventually([&] { return ran_on.use_count() == 1; }));
    // A default id stands for no thread, so this rules out a job that was dropped without running.
    EXPECT_NE(ran_on->load(), std::thread::id());
    EXPECT_NE(ran_on->load(), std::this_thread::get_id());
}

TEST(UpdateWorker, BlockOnReturnsTheOperationsResult) {
    auto runtime = update_worker::build_runtime();
    ASSERT_TRUE(runtime) << runtime.error();
    // Besides running the operation, this shows that its return value comes back to the calling
    // thread.
    EXPECT_EQ(update_worker::block_on(*runtime, [](update_worker::Runtime&) { return 42; }), 42);
    // A runtime serves one operation after another.
    EXPECT_EQ(update_worker::block_on(*runtime, [](update_worker::Runtime&) { return 7; }), 7);
}

}  // namespace
}  // namespace velmora::update
