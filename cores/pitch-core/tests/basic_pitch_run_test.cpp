/*
 * Runs the Basic Pitch transcription end to end through ONNX Runtime, using small generated models
 * whose outputs can be predicted from the input samples. The fixture finds the runtime, writes
 * each model to a temporary directory and opens it as a session, which the tests then feed with
 * ramps or constant signals. They check frame counts, the mapping from samples to cells, rejected
 * outputs, cancellation from another thread and the errors for unusable model files. The last test
 * needs no runtime, as it only asks for the model's status.
 */
#include "velmora/pitch/basic_pitch_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "note_model_support.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pitch::basic_pitch {
namespace {

namespace fs = std::filesystem;

class BasicPitchRun : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test::runtime_identity();
        // Tests must not go on without a runtime, since open() dereferences runtime_ unchecked.
        if (!runtime_) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
    }

    // Writes a model with the given row count and opens it. The counter gives each call its own
    // file, so a second model never overwrites one already in use. Failures are recorded with
    // EXPECT because ASSERT cannot return from a non-void function, and the caller then gets an
    // empty session.
    onnx::Session open(int frames, bool two_dims = false, bool slow = false,
                       const std::string& onset_name = "StatefulPartitionedCall:2") {
        const auto path = temp_.file("model" + std::to_string(count_++) + ".onnx");
        EXPECT_TRUE(test::make_note_model(path, frames, two_dims, slow, onset_name));
        auto session = open_session(path, *runtime_);
        EXPECT_TRUE(session.has_value()) << (session ? "" : message(session.error()));
        return session ? std::move(*session) : onnx::Session{};
    }

    std::optional<OnnxRuntimeIdentity> runtime_;
    velmora::testing::TempDir temp_;
    int count_ = 0;
};

// Each sample equals its own index, so an output value tells which sample it came from.
pcm::AudioBuffer ramp(std::size_t frames, std::uint32_t rate = 22050) {
    pcm::AudioBuffer audio;
    audio.sample_rate = rate;
    audio.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) audio.samples[i] = static_cast<float>(i);
    return audio;
}

TEST_F(BasicPitchRun, OneSecondGivesOneWindowOf86Frames) {
    for (bool two_dims : {false, true}) {
        auto session = open(172, two_dims);
        auto flag = CancelFlag::create();
        std::vector<float> reported;
        auto got = transcribe(session, ramp(22050), *flag, [&](float f) { reported.push_back(f); });
        ASSERT_TRUE(got.has_value()) << message(got.error());
        ASSERT_EQ(got->frames(), 86u) << two_dims;
        ASSERT_EQ(got->onset.size(), 86u * 88);
        // Kept row f is model row f + 15: padded samples (f + 15) * 88 + k, of which the
        // first 3,840 are the leading zeros.
        EXPECT_EQ(got->note[0], 0.0f);
        // Row 40 + 15 = 55 starts at padded sample 55 * 88 = 4840, and 4840 - 3840 leading zeros =
        // 1000. By contrast, kept row 0 starts at 15 * 88 = 1320, still inside the zeros.
        EXPECT_EQ(got->note[40 * 88], 1000.0f);  // padded 4840 = sample 1000
        EXPECT_EQ(got->onset[40 * 88 + 3], 1004.0f);
        // Key 21 is the lowest piano key, column 0. The expected 1001 lies three columns before
        // the 1004 checked above, and one above the note value of 1000 in the same cell.
        EXPECT_EQ(got->at(40, 21), 1004.0f - 3.0f);
        EXPECT_EQ(reported.back(), 1.0f);
    }
}

TEST_F(BasicPitchRun, StereoAt44100IsDownmixedAndResampled) {
    auto session = open(172);
    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::stereo();
    audio.sample_rate = 44100;
    // Two seconds of interleaved stereo: 88200 frames of two samples each.
    audio.samples.assign(2 * 88200, 0.0f);
    for (std::size_t i = 0; i < 88200; ++i) {
        audio.samples[2 * i] = 0.5f;
        audio.samples[2 * i + 1] = 0.1f;
    }
    auto flag = CancelFlag::create();
    auto got = transcribe(session, audio, *flag, {});
    ASSERT_TRUE(got.has_value()) << message(got.error());
    // Halving the rate leaves 44100 mono samples, and 44100 * 142 / 36164 rounds down to 173
    // frames. Frame 100 is thus far from both edges, where resampling could disturb the constant.
    EXPECT_EQ(got->frames(), expected_frames(44100));
    // Well inside the signal the mono 22,050 Hz value is the mean of the channels.
    EXPECT_NEAR(got->note[100 * 88], 0.3f, 1e-3f);
}

TEST_F(BasicPitchRun, EmptyAudioRunsNothing) {
    auto session = open(30);  // would fail if it ran
    auto flag = CancelFlag::create();
    auto got = transcribe(session, ramp(0), *flag, {});
    ASSERT_TRUE(got.has_value()) << message(got.error());
    EXPECT_TRUE(got->note.empty());
    EXPECT_TRUE(got->onset.empty());
}

TEST_F(BasicPitchRun, OutputRejections) {
    struct Case {
        int frames;
        const char* onset_name;
        const char* text;
    };
    // With 30 rows nothing would remain after 15 are cut from each end, so the note output is
    // refused. In the second case the note output is fine and the lookup of the renamed onset
    // output fails.
    const Case cases[] = {
        {30, "StatefulPartitionedCall:2", "analysis failed: Basic Pitch output StatefulPartitionedCall:1 shape is not a note matrix"},
        {172, "onset", "analysis failed: Basic Pitch output StatefulPartitionedCall:2 missing"},
    };
    for (const auto& c : cases) {
        auto session = open(c.frames, false, false, c.onset_name);
        auto flag = CancelFlag::create();
        auto got = transcribe(session, ramp(22050), *flag, {});
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(message(got.error()), c.text);
    }
}

TEST_F(BasicPitchRun, CancelledBeforeAndDuringTheSecondOfThreeWindows) {
    auto session = open(172, false, true);
    {
        auto flag = CancelFlag::create();
        // The flag is set before the call, so even the slow model has to give way at once with
        // Cancelled.
        flag->cancel();
        auto got = transcribe(session, ramp(1000), *flag, {});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().code, PitchErrorCode::Cancelled);
    }
    auto flag = CancelFlag::create();
    std::thread canceller;
    int reports = 0;
    // 3 * 36164 - 1000 samples give 422 frames. Two windows yield only 284, so a third would be
    // needed and the cancel cannot coincide with normal completion.
    auto got = transcribe(session, ramp(3 * hop_samples - 1000), *flag, [&](float) {
        // After the first window, cancel from another thread while the second one starts or
        // runs (a window of the slow model takes hundreds of milliseconds, so the cancel always
        // lands before it ends, however busy the machine is).
        if (++reports == 1) {
            canceller = std::thread([&] { flag->cancel(); });
        }
    });
    // Joined before any ASSERT, because an early return would destroy a joinable thread and
    // terminate the process. The check covers a run that failed before its first report, when no
    // thread was started.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, PitchErrorCode::Cancelled);
    // Just the first window reported progress; the cancelled second one must not.
    EXPECT_EQ(reports, 1);
    // The session survives: a later run works.
    auto again = transcribe(session, ramp(22050), *CancelFlag::create(), {});
    EXPECT_TRUE(again.has_value());
}

TEST_F(BasicPitchRun, OpenSessionFailures) {
    auto missing = open_session(temp_.file("absent.onnx"), *runtime_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, PitchErrorCode::BackendUnavailable);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // file is opened as a model.
    std::ofstream(temp_.file("broken.onnx")) << "not a model";
    auto broken = open_session(temp_.file("broken.onnx"), *runtime_);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, PitchErrorCode::BackendUnavailable);
    EXPECT_TRUE(message(broken.error()).starts_with("backend unavailable: ")) << message(broken.error());
}

TEST(BasicPitchModelStatus, ReportsTheBuiltInDigest) {
    velmora::testing::TempDir temp;
    fs::create_directories(temp.path() / "models/basic-pitch-onnx");
    // The content is deliberately not the real model. The status is still ready and quotes the
    // built-in digest, which shows that it depends on the file's presence and not on a hash of its
    // bytes.
    std::ofstream(temp.path() / "models/basic-pitch-onnx/model.onnx") << "any other model";
    const auto ready = model_status({{temp.path()}, std::nullopt});
    EXPECT_TRUE(ready.available);
    // Appended rather than concatenated: g++ 12 warns falsely on a temporary string's copy.
    std::string expected = "Basic Pitch ONNX model is ready (SHA-256 ";
    const std::string& model_sha256 = ModelPins::built_in().note_model.sha256;
    expected.append(model_sha256).append(").");
    EXPECT_EQ(ready.message, expected);
    // This root does not exist, which must give an unavailable status and not an error.
    const auto absent = model_status({{temp.path() / "nothing"}, std::nullopt});
    EXPECT_FALSE(absent.available);
    EXPECT_EQ(absent.message, "Basic Pitch ONNX model is not available in the explicitly configured model paths.");

}

}  // namespace
}  // namespace velmora::pitch::basic_pitch
