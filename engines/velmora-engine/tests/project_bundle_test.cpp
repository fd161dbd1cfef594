/*
 * Saves projects with their recordings to a bundle and loads them back, then makes saving and
 * loading fail in several ways. After a save, the private temporary folder must be empty again,
 * whether the save worked or not. Failed saves must also leave the target as it was: absent, or
 * still holding the earlier bundle. The full-disk case runs in a forked child, which passes its
 * result to the parent through a file.
 */
#include "velmora/engine/project_bundle.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "velmora/engine/demo_study.hpp"
#include "velmora/project/bundle_io.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::bundle {
namespace {

namespace fs = std::filesystem;

// The sine runs over the interleaved index, not the frame, so neighbouring channels get different
// values and a swap of left and right would show.
pcm::AudioClip tone(std::uint64_t channels, std::uint32_t rate, std::uint64_t frames, float gain) {
    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::for_channels(channels);
    audio.sample_rate = rate;
    for (std::uint64_t i = 0; i < frames * channels; ++i) {
        audio.samples.push_back(gain * std::sin(0.01f * static_cast<float>(i)));
    }
    return pcm::WaveformOverview::from_audio(std::move(audio));
}

// The system's temporary folder is a folder of the test, to see the scratch folder go.
class ProjectBundleTest : public velmora::testing::PrivateTmpdirTest {
protected:
    bool scratch_gone() const { return fs::is_empty(tmpdir()); }
};

TEST_F(ProjectBundleTest, RecordingSubsetsRoundTripIntoTheirSlots) {
    const auto study = smoke::demo_study();
    struct Case {
        bool original, keyboard, backing;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, true}, Case{true, true, true}}) {
        pcm::RecordingSet set;
        // Each slot has its own rate, length and gain, so a recording that came back in the wrong
        // slot would fail the comparisons below. The cases share one target, so later saves
        // replace an existing bundle.
        if (c.original) set.original = tone(2, 44100, 3000, 0.5f);
        if (c.keyboard) set.keyboard = tone(1, 48000, 2000, 0.25f);
        if (c.backing) set.backing = tone(2, 22050, 1000, 0.75f);
        const auto written = save_project(temp.file("song.wav"), study, set, project::Patch::Electric);
        ASSERT_TRUE(written.has_value()) << written.error().detail;
        EXPECT_EQ(*written, temp.file("song.vmora"));
        EXPECT_TRUE(scratch_gone());
        const auto loaded = load_project(*written);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().detail;
        EXPECT_EQ(loaded->project, study);
        EXPECT_EQ(loaded->patch, project::Patch::Electric);
        for (std::uint8_t kind = 0; kind < 3; ++kind) {
            const auto* want = set.clip(kind);
            const auto* got = loaded->recordings.clip(kind);
            // Both must be missing or both present; after this check a non-null want means that
            // got can be followed too.
            ASSERT_EQ(want == nullptr, got == nullptr) << int(kind);
            if (!want) continue;
            EXPECT_EQ(got->audio()->sample_rate, want->audio()->sample_rate);
            EXPECT_EQ(got->audio()->channels(), want->audio()->channels());
            EXPECT_EQ(got->audio()->samples, want->audio()->samples);  // 32-bit float keeps every bit
            EXPECT_EQ(got->overview().size(), want->overview().size());
        }
    }
}

TEST_F(ProjectBundleTest, InvalidProjectIsRefusedBeforeAnythingIsWritten) {
    auto study = smoke::demo_study();
    // This pitch makes validate fail, and the save must return that same message.
    study.notes[0].pitch = 5;
    const auto r = save_project(temp.file("bad"), study, {}, project::Patch::Acoustic);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, project::message(study.validate().error()));
    EXPECT_FALSE(fs::exists(temp.file("bad.vmora")));
    EXPECT_TRUE(scratch_gone());
}

TEST_F(ProjectBundleTest, WriterFailureRemovesTheScratchFolder) {
    // The parent folder absent was never created, so the bundle cannot be written at its target.
    const auto r = save_project(temp.file("absent/song"), smoke::demo_study(), {.original = tone(1, 44100, 100, 0.1f)},
                                project::Patch::Acoustic);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(scratch_gone());
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary folder a 1 MiB file system (mounted in a child's own mount namespace) and a
// 2.4 MB recording to save: the save says which folder is full and the room it needs, the
// previous bundle stays as it was and nothing is left in the folder.
TEST_F(ProjectBundleTest, AFullTemporaryFolderIsNamedWithTheRoomTheSaveNeeds) {
    auto study = smoke::demo_study();
    const fs::path target = temp.file("piece.vmora");
    ASSERT_TRUE(save_project(target, study, {}, project::Patch::Acoustic));
    const std::string before = contents(target);
    // The changed title makes the new bundle differ from the old one, so the final comparison
    // would notice a replaced target.
    study.title = "changed";
    const pcm::RecordingSet set{.original = tone(2, 44100, 300'000, 0.5f)};  // 68 + 2,400,000 bytes as a WAV
    const fs::path report = temp.file("report");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code and file, as a failed expectation counted in its copy of the
    // process would not reach the parent. It leaves through _exit, so it runs no other tests and
    // no fixture clean-up on folders the parent still uses.
    if (child == 0) {
        // A mount namespace of its own needs privileges; without them, a new user namespace is
        // tried, which grants them inside it. Exit code 77 tells the parent that the system allows
        // neither.
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        // With shared propagation, the small file system mounted next could also appear in the
        // parent's namespace; private propagation keeps it in the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("velmora-test", tmpdir().c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(77);
        const auto saved = save_project(target, study, set, project::Patch::Acoustic);
        // The stream is a temporary, closed at the end of this statement, so the text reaches the
        // file before _exit, which would not flush it.
        std::ofstream(report) << (saved ? std::string("saved")
                                        : std::string(saved.error().kind == engine::ErrorKind::Io ? "" : "not Io: ") +
                                              saved.error().detail)
                              << (fs::is_empty(tmpdir()) ? "" : " (the folder is not empty)");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) VELMORA_SKIP_NOT_AVAILABLE("a mount namespace for a small temporary folder");
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(report), "not enough space in the temporary folder " + tmpdir().string() +
                                    ": saving copies the recordings there first and needs 2.4 MB, 1.0 MB free");
    EXPECT_EQ(contents(target), before);
}

TEST_F(ProjectBundleTest, LoadFailuresAreMessages) {
    const auto absent = load_project(temp.file("none.vmora"));
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().kind, engine::ErrorKind::Io);
    EXPECT_NE(absent.error().detail.find("opening the project bundle"), std::string::npos) << absent.error().detail;

    // A declared asset that is not audio fails the whole load with the decoder's text.
    project::Document document;
    document.project = smoke::demo_study();
    // 64 bytes of value 7 have no wave header. The bundle is written directly with write_bundle,
    // because save_project takes decoded clips and could not store such an asset.
    const std::vector<project::DeclaredAsset> assets = {
        {"audio/keyboard.wav", "keyboard.wav", "audio/wav", std::vector<std::uint8_t>(64, 7)}};
    ASSERT_TRUE(project::bundle::write_bundle(project::BundleFormat::project_bundle(), temp.file("noise"), document,
                                              assets)
                    .has_value());
    const auto noise = load_project(temp.file("noise.vmora"));
    EXPECT_FALSE(noise.has_value());
}

}  // namespace
}  // namespace velmora::bundle
