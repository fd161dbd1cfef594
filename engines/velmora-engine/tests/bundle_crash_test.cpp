/*
 * Saves project bundles for real and checks what is left on disk when a save is killed, when
 * another writer is still alive, and when the target is a symbolic link. The kill test forks a
 * child that overwrites a bundle, kills it at a random moment and reads the bundle back in full,
 * expecting either the old project or the new one. It then runs the two clean-ups, one for scratch
 * folders and one for temporary bundles beside the target, and looks for leftovers. Both folders
 * are private to the test, so what is found there comes from the test itself.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/engine/scratch_folder.hpp"
#include "velmora/project/atomic_write.hpp"
#include "velmora/project/bundle_io.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::bundle {
namespace {

namespace fs = std::filesystem;

// A stereo float recording of `frames` frames: 8 bytes a frame in the bundle.
pcm::RecordingSet recording(std::uint64_t frames) {
    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::for_channels(2);
    audio.sample_rate = 44100;
    audio.samples.resize(frames * 2);
    for (std::size_t i = 0; i < audio.samples.size(); ++i) audio.samples[i] = 0.25f * std::sin(0.001f * static_cast<float>(i));
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    return set;
}

// Looks only at the folder's own entries, not below them, and in no particular order, so callers
// compare the count or an empty list.
std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
    }
    return names;
}

// The bundle as a reader sees it: complete, every digest right; its title, or why not.
std::string title_of(const fs::path& bundle) {
    const auto format = project::BundleFormat::project_bundle();
    const auto loaded = project::bundle::read_bundle(format, bundle);
    if (!loaded) return "unreadable: " + project::message(loaded.error());
    // Opening the bundle is not enough: each asset is read as well, so damage in the audio shows
    // up even when the document is intact. The failure texts cannot be mistaken for the titles
    // "old" and "new".
    for (const auto& asset : loaded->manifest.assets) {
        if (auto bytes = project::bundle::read_asset(*loaded, asset.entry); !bytes) {
            return "asset unreadable: " + project::message(bytes.error());
        }
    }
    return loaded->document.project.title;
}

using BundleSaveKilled = velmora::testing::PrivateTmpdirTest;

TEST_F(BundleSaveKilled, FiftyKillsLeaveTheOldOrTheNewProjectAndTheNextStartClearsTheDebris) {
    const pcm::RecordingSet set = recording(4'750'000);  // a 38 MB bundle
    project::Project old_project = smoke::demo_study();
    old_project.title = "old";
    project::Project new_project = old_project;
    new_project.title = "new";
    const fs::path target = temp.file("piece.vmora");

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_project(target, old_project, set, project::Patch::Acoustic));
    const auto save_time = std::chrono::steady_clock::now() - started;
    // The samples alone come to 4'750'000 * 8 = 38'000'000 bytes, so the bundle has to hold them
    // at full size. A much smaller one would shorten the save and leave the kills little to
    // interrupt.
    ASSERT_GT(fs::file_size(target), 38'000'000u);

    // The fixed seed repeats the same random sequence, but the delays still scale with the
    // measured save time, so the kill points differ between runs.
    std::mt19937 rng(146);
    int old_seen = 0, new_seen = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so destructors, exit handlers and output buffers copied
        // from the parent do not run a second time there.
        if (child == 0) {
            (void)save_project(target, new_project, set, project::Patch::Acoustic);
            ::_exit(0);
        }
        // Somewhere inside the save (the scratch WAV, the hashing, the archive, the rename) or
        // after it: the child's save takes longer than the parent's first one.
        std::uniform_int_distribution<long long> at(
            0, 2 * std::chrono::duration_cast<std::chrono::microseconds>(save_time).count());
        std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone before the bundle is read. A child that had already
        // finished stays a zombie until this call, so the kill before it cannot hit an unrelated
        // process.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string title = title_of(target);
        ASSERT_TRUE(title == "old" || title == "new") << title;
        (title == "old" ? old_seen : new_seen) += 1;
        // The next round starts from the old project again.
        if (title == "new") {
            // A save also clears temporary bundles of dead writers, so the count after the loop is
            // what is still lying there, not everything the kills left.
            ASSERT_TRUE(save_project(target, old_project, set, project::Patch::Acoustic));
        }
    }
    EXPECT_GT(old_seen, 0);
    // The kills left debris behind: a temporary bundle or a scratch folder.
    const auto parts = names_starting(temp.path(), ".output-");
    const auto folders = names_starting(tmpdir(), scratch::folder_prefix);
    EXPECT_GT(parts.size() + folders.size(), 0u);
    std::printf("50 kills: old %d, new %d; left %zu temporary bundles, %zu scratch folders\n", old_seen, new_seen,
                parts.size(), folders.size());

    // The next start sweeps the scratch folders, the next save the temporary bundles.
    scratch::remove_stale_folders();
    ASSERT_TRUE(save_project(target, new_project, set, project::Patch::Acoustic));
    EXPECT_EQ(title_of(target), "new");
    EXPECT_EQ(names_starting(temp.path(), ".output-"), std::vector<std::string>{});
    // An empty folder shows two things: the sweep took the killed children's scratch folders, and
    // the save just made removed its own.
    EXPECT_TRUE(fs::is_empty(tmpdir()));
}

TEST_F(BundleSaveKilled, ALiveWritersFilesAreNotSwept) {
    // This object and the temporary file below stay alive to the end of the test, which makes this
    // process the live writer that both sweeps must respect.
    auto scratch_folder = scratch::ScratchFolder::create();
    ASSERT_TRUE(scratch_folder) << scratch_folder.error().detail;
    auto part = project::atomic_write::temp_sibling_path(temp.file("a.vmora"), true);
    ASSERT_TRUE(part);
    // Someone else's folder and file with names like ours are not ours to take either.
    fs::create_directory(tmpdir() / ".tmpabcdef");
    std::ofstream(temp.file(".output-abc.part")) << "x";
    EXPECT_EQ(scratch::remove_stale_folders(), 0u);
    EXPECT_EQ(project::atomic_write::remove_stale_parts(temp.path()), 0u);
    EXPECT_TRUE(fs::exists(scratch_folder->path()));
    EXPECT_TRUE(fs::exists(part->path()));
    EXPECT_TRUE(fs::exists(tmpdir() / ".tmpabcdef"));
    EXPECT_TRUE(fs::exists(temp.file(".output-abc.part")));
}

TEST_F(BundleSaveKilled, SavingOverALinkWritesItsTargetAndKeepsTheLink) {
    fs::create_directory(temp.file("real"));
    // The relative target is resolved from the link's own folder. At first it does not exist, so
    // the "first" save goes through a dangling link and the "second" replaces an existing file.
    fs::create_symlink(fs::path("real") / "piece.vmora", temp.file("piece.vmora"));
    for (const char* title : {"first", "second"}) {
        project::Project p = smoke::demo_study();
        p.title = title;
        const auto written = save_project(temp.file("piece.vmora"), p, {}, project::Patch::Acoustic);
        ASSERT_TRUE(written) << written.error().detail;
        // The path returned is the one passed in, not the resolved target. Renaming a finished
        // bundle onto that path would replace the link itself, which the next check rules out.
        EXPECT_EQ(*written, temp.file("piece.vmora"));
        EXPECT_TRUE(fs::is_symlink(temp.file("piece.vmora")));
        EXPECT_EQ(title_of(temp.file("real") / "piece.vmora"), title);
    }
}

}  // namespace
}  // namespace velmora::bundle
