// The installer download against the local HTTPS server, in a private cache folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "update_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

using testing::ScriptedReply;
using Saved = std::expected<std::filesystem::path, std::string>;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected bytes, not as an exception.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of its statement, so the bytes are in the file when
// the call returns. An existing file is emptied first.
void write_all(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each test scripts the server's reply, runs `fetch` and then compares what the call returned, the
// names left in the download folder, the server's request log and the dialog's state.
class Download_ : public UpdateServerTest {
protected:
    // 300 KiB: many body chunks, well under a second on loopback.
    const std::string body = installer_body(300 * 1024);
    // Built from `body`, and `dialog` below from `d.size`: members are initialised in the order of
    // their declaration, so these three must keep theirs.
    const Download d = record(body);
    std::shared_ptr<UpdateDialog> dialog = new_dialog(update_state::Downloading{0, d.size});
    RepaintProbe probe;

    // Every call builds a runtime of its own, so a test can call it repeatedly or from a second
    // thread. A runtime that cannot be built comes back as the same kind of error as a failed
    // download. The dialog and the probe are shared by all calls of one test, so their state and
    // counts carry over.
    Saved fetch(const Download& what) {
        auto runtime = update_worker::build_runtime();
        if (!runtime) return std::unexpected(runtime.error());
        download::ProgressSink sink{dialog, probe.signal, what.size, nullptr, gui::steady_clock()->now_seconds()};
        return update_worker::block_on(*runtime, [&](update_worker::Runtime& r) {
            return download::fetch_installer(r, "velmora", what, sink, settings());
        });
    }
    UpdateState state() const { return dialog->snapshot().state; }
};

TEST_F(Download_, SavesAVerifiedInstallerAndEndsWithTheFullCount) {
    server_->set_reply(reply(body));
    // Requests are counted relative to this point, so that only the download's own one matters.
    const std::size_t before = request_count();
    const Saved got = fetch(d);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, installer_path());
    EXPECT_EQ(read_all(*got), body);
    // The lock file stays after a success too; a temporary file would show up here as a third
    // name.
    EXPECT_EQ(download_names(), (std::vector<std::string>{"download.lock", file_name}));
    EXPECT_EQ(state(), UpdateState(update_state::Downloading{d.size, d.size}));
    // Only a lower bound: how many posts fall between the first chunk and the last depends on how
    // fast the body arrives.
    EXPECT_GE(probe.requests(), 1);
    const auto log = server_->requests();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().request_line, std::string("GET /downloads/velmora/") + file_name + " HTTP/1.1");
    ASSERT_EQ(log.back().headers.size(), 1u);  // Host only
}

TEST_F(Download_, RefusedAnswersLeaveNoFileBehind) {
    // Copies the good reply and applies one change to it, so each case departs from a successful
    // download in a single respect.
    const auto with = [&](auto change) {
        ScriptedReply r = reply(body);
        change(r);
        return r;
    };
    std::string changed = body;
    // Flips one bit and keeps the length, so the size check passes and only the hash can tell the
    // difference.
    changed[body.size() / 2] ^= 1;
    const std::string n = std::to_string(body.size());
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string_view text;  // a prefix of the error
        bool no_progress;       // refused at the head, before any byte was written
    };
    const Case cases[] = {
        {"redirect", with([&](ScriptedReply& r) {
             r.status = 302;
             r.reason = "Found";
             r.headers = {{"Location", server_->origin() + "/elsewhere"}};
         }),
         download_unexpected_text, true},
        {"partial content", with([](ScriptedReply& r) { r.status = 206; }), download_unexpected_text, true},
        {"not found", with([](ScriptedReply& r) { r.status = 404; }), download_unexpected_text, true},
        {"announced one byte more", with([&](ScriptedReply& r) {
             // Header and body agree with each other, both one byte over the record. The announced
             // length alone gives the answer away, so it is refused before the body is read.
             r.headers = {{"Content-Length", std::to_string(body.size() + 1)}};
             r.body += 'x';
         }),
         download_unexpected_text, true},
        {"unannounced one byte more", with([](ScriptedReply& r) {
             // With no announced length the head gives nothing to compare. The surplus byte is
             // noticed only while the body is being received, so progress may already have been
             // posted.
             r.announce_length = false;
             r.body += 'x';
         }),
         download_too_large_text, false},
        {"unannounced one byte short", with([](ScriptedReply& r) {
             // The end of the body looks regular to the client, so the missing byte is found by
             // the check against the record, with the same text as a wrong hash.
             r.announce_length = false;
             r.body.pop_back();
         }),
         download_mismatch_text, false},
        {"one byte changed", with([&](ScriptedReply& r) { r.body = changed; }), download_mismatch_text, false},
        // The announced length was not delivered: the client's own text.
        {"cut short", with([&](ScriptedReply& r) {
             r.headers = {{"Content-Length", n}};
             r.body.pop_back();
         }),
         "transfer closed with 1 bytes remaining to read", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_reply(c.reply);
        // The probe keeps counting across the cases, so each one is compared with the count at its
        // own start.
        const int repaints = probe.requests();
        const Saved got = fetch(d);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.text)) << got.error();
        EXPECT_EQ(download_names(), std::vector<std::string>{"download.lock"});
        // For the other cases nothing is said about repaints, since their number depends on
        // timing.
        if (c.no_progress) {
            EXPECT_EQ(probe.requests(), repaints);
        }
    }
}

TEST_F(Download_, MatchingFileIsReturnedWithoutARequest) {
    write_all(installer_path(), body);
    // Any request would now be answered with 404, so a success can only come from the file already
    // on disk.
    server_->set_reply(reply("", 404, "Not Found"));
    const std::size_t before = request_count();
    const Saved got = fetch(d);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, installer_path());
    EXPECT_EQ(request_count(), before);
    EXPECT_EQ(probe.requests(), 0);
    // Still the state the dialog was created with: a file that is already there posts no progress,
    // not even a full count.
    EXPECT_EQ(state(), UpdateState(update_state::Downloading{0, d.size}));
}

TEST_F(Download_, MismatchingFileIsReplacedOnlyByAVerifiedDownload) {
    write_all(installer_path(), "an older, shorter file");
    struct stat before {};
    ASSERT_EQ(::stat(installer_path().c_str(), &before), 0);
    // Same length as the right body, so the download runs to its end and fails only at the final
    // check.
    std::string changed = body;
    changed[0] ^= 1;
    server_->set_reply(reply(changed));
    EXPECT_EQ(fetch(d), Saved(std::unexpect, download_mismatch_text));
    struct stat after {};
    ASSERT_EQ(::stat(installer_path().c_str(), &after), 0);
    // The same inode shows that the old file itself was left alone; equal contents could also come
    // from a file removed and written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_all(installer_path()), "an older, shorter file");

    server_->set_reply(reply(body));
    const Saved got = fetch(d);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read_all(installer_path()), body);
    EXPECT_EQ(download_names(), (std::vector<std::string>{"download.lock", file_name}));
}

TEST_F(Download_, LockHeldByAnotherProcessFailsAtOnceWithoutARequest) {
    std::filesystem::create_directories(download_folder());
    const std::string lock_path = (download_folder() / "download.lock").string();
    // `ready` brings the child's 'y' or 'n' to the test; `release` carries no data, and closing
    // its write end is the signal to stop.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    // The child uses plain system calls and leaves by `_exit`, so it runs none of the test
    // program's exit handlers and flushes none of its copied buffers.
    if (child == 0) {
        // Another instance: takes the lock, says so, and holds it until told to stop.
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        // Blocks until the test closes its end of `release`, then returns 0. This works only
        // because the child closed its own copy of the write end above; otherwise end of file
        // would never come.
        char ignored = 0;
        (void)::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    // The test has closed its copy of the write end, so a child that dies early makes this read
    // return 0 and the assertion fail, where it would otherwise hang.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    server_->set_reply(reply(body));
    const std::size_t before = request_count();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(d), Saved(std::unexpect, download_busy_text));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // no waiting for the lock
    EXPECT_EQ(request_count(), before);
    ::close(release[1]);
    // The child must be gone before the last fetch: its exit closes the descriptor, and that
    // releases the lock.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(fetch(d));  // released with the other process
}

TEST_F(Download_, SecondDownloadWhileOneRunsFailsAndTheFirstGoesOn) {
    ScriptedReply slow = reply(body);
    slow.mode = ScriptedReply::Mode::Trickle;
    // 307200 / 20 + 1 = 15361 bytes, so the body goes out in 20 chunks, 25 ms apart: about half a
    // second in which the second download can be tried.
    slow.chunk_bytes = static_cast<int>(body.size() / 20 + 1);
    slow.chunk_delay_ms = 25;
    server_->set_reply(slow);
    const std::size_t before = request_count();
    Saved first;
    std::thread running([&] { first = fetch(d); });
    // The lock is taken before the request is sent, so once the server has seen a request the
    // first download holds it.
    ASSERT_TRUE(eventually([&] { return request_count() > before; }));
    // A dialog and sink of its own: the second download shares nothing with the first.
    auto other_dialog = new_dialog();
    RepaintProbe other_probe;
    auto runtime = update_worker::build_runtime();
    ASSERT_TRUE(runtime);
    download::ProgressSink sink{other_dialog, other_probe.signal, d.size, nullptr, 0.0};
    const Saved second = update_worker::block_on(*runtime, [&](update_worker::Runtime& r) {
        return download::fetch_installer(r, "velmora", d, sink, settings());
    });
    // `first` is written by the other thread and may be read only after this.
    running.join();
    EXPECT_EQ(second, Saved(std::unexpect, download_busy_text));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(read_all(*first), body);
    EXPECT_EQ(request_count(), before + 1);
}

TEST_F(Download_, NoCacheFolderIsTheFixedText) {
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    // By the XDG convention a missing XDG_CACHE_HOME falls back to a folder under HOME, so both
    // variables have to go.
    EXPECT_EQ(fetch(d), Saved(std::unexpect, no_cache_dir_text));
}

// Progress posts with a clock the test moves: a chunk every 10 ms.
TEST(DownloadProgress, PostsAtMostEvery120MsAndAlwaysTheLastCount) {
    auto clock = std::make_shared<gui::testing::FakeClock>(50.0);
    RepaintProbe probe;
    auto dialog = std::make_shared<UpdateDialog>(DialogFields{});
    constexpr std::uint64_t chunk = 1000;
    constexpr int chunks = 50;  // 500 ms: the last chunk lands 20 ms after the fourth post
    download::ProgressSink sink{dialog, probe.signal, chunk * chunks, clock, clock->now_seconds()};
    std::vector<std::pair<double, std::uint64_t>> posts;
    for (int i = 1; i <= chunks; ++i) {
        // The clock moves before the report, so chunk i arrives 10 × i ms after the start and the
        // first interval counts from the sink's creation.
        clock->advance(0.010);
        const std::uint64_t received = chunk * static_cast<std::uint64_t>(i);
        if (sink.report(received)) {
            posts.emplace_back(clock->now_seconds(), received);
            EXPECT_EQ(dialog->snapshot().state, UpdateState(update_state::Downloading{received, chunk * chunks}));
        }
    }
    // Every 12th or 13th chunk (10 ms steps do not add up exactly in binary), then the last.
    ASSERT_GE(posts.size(), 4u);
    ASSERT_LE(posts.size(), 5u);
    EXPECT_EQ(probe.requests(), static_cast<int>(posts.size()));
    EXPECT_GE(posts.front().first - 50.0, 0.120 - 1e-9);
    // The last pair is left out, because the final count is posted without waiting for the
    // interval.
    for (std::size_t i = 1; i + 1 < posts.size(); ++i) EXPECT_GE(posts[i].first - posts[i - 1].first, 0.120 - 1e-9);
    EXPECT_EQ(posts.back().second, chunk * chunks);
    // Shows that the last post really came early: 20 ms after chunk 48, or 110 ms after chunk 39.
    EXPECT_LT(posts.back().first - posts[posts.size() - 2].first, 0.120);
}

TEST_F(Download_, FileMatchesOnlyTheRecordedRegularFile) {
    const std::filesystem::path dir = temp.path() / "open";
    std::filesystem::create_directories(dir / "folder");
    write_all(dir / "good", body);
    // Same bytes as "good", so a refusal can come only from the file's mode.
    write_all(dir / "locked", body);
    ::chmod(temp.path().c_str(), 0711);
    ::chmod(dir.c_str(), 0711);
    ::chmod((dir / "good").c_str(), 0644);
    ::chmod((dir / "locked").c_str(), 0000);
    Download upper = d;
    // The hash is compared letter by letter, so the same digest in capitals does not match. The
    // cast is needed because `toupper` is undefined for negative char values.
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Download longer = d;
    longer.size += 1;
    EXPECT_TRUE(download::file_matches(dir / "good", d));
    EXPECT_FALSE(download::file_matches(dir / "good", upper));
    EXPECT_FALSE(download::file_matches(dir / "good", longer));
    EXPECT_FALSE(download::file_matches(dir / "folder", d));
    EXPECT_FALSE(download::file_matches(dir / "missing", d));
    // The same check as a user that may read "good" but not "locked".
    EXPECT_TRUE(as_unprivileged([&] { return download::file_matches(dir / "good", d); }));
    // Checked as another user because root may read a file whatever its mode, which would make
    // mode 0000 meaningless.
    EXPECT_FALSE(as_unprivileged([&] { return download::file_matches(dir / "locked", d); }));
}

}  // namespace
}  // namespace velmora::update
