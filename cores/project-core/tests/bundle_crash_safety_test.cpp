#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "bundle_fixtures.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::project {
namespace {

using namespace velmora::project::testing;

class BundleCrashSafety : public velmora::testing::TempDirTest {};

// A writer killed at any moment leaves the old bundle or the new one, never a mixture, and
// nothing beside it but its own temporary file.
TEST_F(BundleCrashSafety, KilledWriterLeavesOldOrNewBundle) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto target = temp.file("song.vmora");
    Document old_doc = ten_note_document();
    old_doc.project.title = "old";
    Document new_doc = ten_note_document();
    new_doc.project.title = "new";
    const std::vector<std::uint8_t> audio(300'000, 7);
    ASSERT_TRUE(bundle::write_bundle(format, target, old_doc, {asset("original.wav", audio)}));

    // Kill times spread over twice the length of one whole save on this machine, so that some
    // saves finish and others are cut at every stage, however busy the machine is.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bundle::write_bundle(format, target, old_doc, {asset("original.wav", audio)}));
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    const auto window_us = static_cast<unsigned>(std::max<long long>(2 * save_us, 1000));

    std::mt19937 rng(7);
    int saw_new = 0;
    for (int round = 0; round < 50; ++round) {
        // The child reports each finished save on a pipe. Even rounds wait for one before the
        // random kill, so the new content is known to be published at least once and the kill
        // then cuts a later save; odd rounds kill at any point, the first save's included.
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            for (;;) {
                if (bundle::write_bundle(format, target, round % 2 == 0 ? new_doc : old_doc, {asset("original.wav", audio)})) {
                    (void)!::write(done[1], "s", 1);
                }
            }
        }
        ::close(done[1]);
        if (round % 2 == 0) {
            pollfd wait{done[0], POLLIN, 0};
            ASSERT_EQ(::poll(&wait, 1, 60'000), 1) << "no save finished within a minute";
        }
        ::usleep(static_cast<useconds_t>(rng() % window_us));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(done[0]);

        const auto loaded = bundle::read_bundle(format, target);
        ASSERT_TRUE(loaded) << "round " << round << ": " << message(loaded.error());
        const std::string& title = loaded->document.project.title;
        ASSERT_TRUE(title == "old" || title == "new") << title;
        saw_new += title == "new" ? 1 : 0;
        ASSERT_TRUE(bundle::read_asset(*loaded, "audio/original.wav"));
        for (const auto& e : std::filesystem::directory_iterator(temp.path())) {
            const std::string name = e.path().filename().string();
            if (name == "song.vmora") continue;
            ASSERT_TRUE(name.starts_with(".output-") && name.ends_with(".part") && name.size() == 19) << name;
            std::filesystem::remove(e.path());
        }
    }
    EXPECT_GE(saw_new, 25);
}

// A write that fails half way (the file size limit stops it) leaves the target unchanged and
// removes its temporary file.
TEST_F(BundleCrashSafety, FailedWriteRemovesItsTemporaryFile) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto target = temp.file("song.vmora");
    ASSERT_TRUE(bundle::write_bundle(format, target, ten_note_document(), {}));
    const std::string before = read_file(target);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1'000'000, 1'000'000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto r = bundle::write_bundle(format, target, ten_note_document(), {asset("original.wav", std::vector<std::uint8_t>(2'000'000, 1))});
        _exit(!r && r.error().code == BundleErrorCode::Zip ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(target), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace velmora::project
