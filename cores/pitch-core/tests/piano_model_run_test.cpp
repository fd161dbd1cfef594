/*
 * Drives the piano model's inference end to end with generated ONNX models whose outputs are read
 * straight off the input samples, so a test writes the notes it wants into the audio and compares
 * what comes back. PianoAudio lays out those samples, the fixture builds and caches one packed
 * model per variant, and infer_pinned() supplies a pin made from the same bytes, so run() gets
 * past the pin check. Expected times follow from 10 ms frames (160 samples at 16 kHz), and
 * expected pitches are the key index plus 21. The built-in tests are a pair: which one runs
 * depends on whether the build carries the model.
 */
#include "velmora/pitch/piano_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "note_model_support.hpp"
#include "sound_model_support.hpp"
#include "support/onnx_test_support.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pitch::piano_model {
namespace {

// Recording audio at 16 kHz for the generated piano model: frame g of the recording is the
// 160 samples from g * 160, whose sample k is key k's onset regression and whose sample
// 88 + k % 72 is its frame output (and that less 1 its offset regression).
class PianoAudio {
public:
    // Starts as silence. The count need not be a multiple of 160, which lets a test end the
    // recording inside a frame.
    explicit PianoAudio(std::size_t samples) {
        audio.sample_rate = model_sample_rate;
        audio.samples.assign(samples, 0.0f);
    }

    // A note on key index `key` from an onset at frame g0 to the release at frame g1.
    PianoAudio& note(std::size_t key, std::size_t g0, std::size_t g1, float onset = 0.8f) {
        set(g0 * frame_samples + key, onset);
        // The loop stops before g1, so the frame output is back at 0 there and the note ends at g1
        // * 10 ms: note(5, 100, 200) gives 1000 to 2000 ms.
        for (std::size_t g = g0 + 1; g < g1; ++g) set(frame_column(g, key), 0.5f);
        return *this;
    }
    // A key sounding from an onset at g0 to the end of the audio.
    PianoAudio& held(std::size_t key, std::size_t g0) {
        // The end is one past the last whole frame so that a partial final frame is filled too.
        // With 16104 samples the loop reaches frame 100, and key 0's sample 16088 still fits; when
        // it does not fit, set() drops it.
        return note(key, g0, audio.samples.size() / frame_samples + 1);
    }
    // An offset regression peak of 0.5 at frame g.
    PianoAudio& offset(std::size_t key, std::size_t g) { return set(frame_column(g, key), 1.5f); }

    // Public so that tests can pass the finished buffer on; the setters write into it in place,
    // and a later call overwrites an earlier one. offset() must therefore come after the note() or
    // held() that covers the same frame, or its 1.5 is replaced by 0.5.
    pcm::AudioBuffer audio;

private:
    // A frame has only 72 samples left after the 88 onsets, so keys 72 to 87 share a column with
    // keys 0 to 15: key 80 lands on sample 96, as key 8 does. One recording should not use both
    // keys of such a pair.
    static std::size_t frame_column(std::size_t g, std::size_t key) { return g * frame_samples + 88 + key % 72; }
    // Writes past the end are ignored, so a note may run beyond the recording without growing the
    // buffer.
    PianoAudio& set(std::size_t index, float value) {
        if (index < audio.samples.size()) audio.samples[index] = value;
        return *this;
    }
};

// The part of a note that the tests compare as a list; confidence and velocity are left out and
// checked separately where they matter.
struct Span {
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    int pitch;
    friend bool operator==(const Span&, const Span&) = default;
};

// Lets GoogleTest print a mismatching span as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start_ms << ", " << s.end_ms << ", " << s.pitch << "}";
}

// Keeps the order of the notes, so comparing the result also checks how the transcription sorts
// them.
std::vector<Span> spans(const std::vector<TranscribedNote>& notes) {
    std::vector<Span> out;
    for (const auto& n : notes) out.push_back({n.start_ms, n.end_ms, n.pitch});
    return out;
}

// Divides in double and narrows once at the end. The progress values are compared for exact
// equality, so the rounding here has to match that of the reported value.
float fraction(double done, double total) { return static_cast<float>(done / total); }

// The run on a caller's container, pinned as a build that carries it pins it.
std::expected<std::vector<TranscribedNote>, PitchError> infer_pinned(std::span<const std::uint8_t> container,
                                                                     const pcm::AudioBuffer& audio,
                                                                     const OnnxRuntimeIdentity& runtime,
                                                                     float onset_threshold, CancelFlag& cancel,
                                                                     const Progress& progress) {
    // The pin is computed from the very bytes passed in, with the built-in pin as its template.
    // Even a damaged container therefore matches its pin, and the test sees the error of a later
    // check.
    return infer(container, test::pin_for(container, ModelPins::built_in().piano_model), audio, runtime,
                 onset_threshold, cancel, progress);
}

// Fixture for the tests that run a model. They dereference runtime_ without a check, so they
// depend on SetUp() ending the test when no runtime is found.
class PianoModelRun : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test::runtime_identity();
        if (!runtime_) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
    }

    // The packed container of a generated model, made once per variant.
    static const std::vector<std::uint8_t>& container(const std::string& key, const test::PianoModelShape& shape = {}) {
        // Static, so the directory and the cache are shared by all tests of the fixture rather
        // than rebuilt for each one.
        static velmora::testing::TempDir dir;
        static std::map<std::string, std::vector<std::uint8_t>> made;
        // Only the key is looked up. The shape counts on the first call for a key, so two
        // different shapes need two different keys or the second test gets the first one's model.
        auto found = made.find(key);
        if (found == made.end()) {
            const auto path = dir.file(key + ".onnx");
            EXPECT_TRUE(test::make_piano_model(path, shape));
            found = made.emplace(key, onnx_test::make_container(test::file_bytes(path))).first;
        }
        // Map nodes do not move when others are added, so this reference stays valid while later
        // variants are made.
        return found->second;
    }

    // Runs a cached variant with an onset threshold of 0.5 and a fresh cancel flag. When
    // `reported` is given, it collects each progress value in order.
    std::expected<std::vector<TranscribedNote>, PitchError> run(const pcm::AudioBuffer& audio,
                                                                std::vector<float>* reported = nullptr,
                                                                const std::string& key = "plain",
                                                                const test::PianoModelShape& shape = {}) {
        auto flag = CancelFlag::create();
        return infer_pinned(container(key, shape), audio, *runtime_, 0.5f, *flag, [&](float f) {
            if (reported) reported->push_back(f);
        });
    }

    std::optional<OnnxRuntimeIdentity> runtime_;
};

TEST_F(PianoModelRun, SegmentJoinsDecodeEveryFrameOnce) {
    struct Case {
        std::size_t samples;
        std::vector<float> progress;
    };
    // 160000 samples are exactly one 10 s segment; one sample more forces a second segment,
    // starting at 5 s. The same notes must come out of both, and only the progress differs.
    const Case cases[] = {
        {160000, {1.0f}},
        // A second segment decodes its frames 250..500, recording frames 750..1000.
        {160001, {fraction(750, 1001), 1.0f}},
    };
    for (const Case& c : cases) {
        // The seam is at frame 750. Key 6 sounds across it, key 7 starts on the last frame before
        // it and key 8 on the first frame after it, while key 10 lies wholly in the overlap and
        // would appear twice if both segments decoded it.
        PianoAudio audio(c.samples);
        // Frames 500..749 lie in both segments; the first one decodes them.
        audio.note(5, 100, 200).note(10, 600, 650).note(6, 745, 755).note(7, 749, 752).note(8, 750, 760);
        audio.note(9, 990, 999);
        std::vector<float> progress;
        auto notes = run(audio.audio, &progress);
        ASSERT_TRUE(notes.has_value()) << message(notes.error());
        EXPECT_EQ(spans(*notes), (std::vector<Span>{{1000, 2000, 26}, {6000, 6500, 31}, {7450, 7550, 27},
                                                    {7490, 7520, 28}, {7500, 7600, 29}, {9900, 9990, 30}}))
            << c.samples;
        EXPECT_EQ(progress, c.progress) << c.samples;
    }
}

TEST_F(PianoModelRun, NotesCrossSegmentsAtAbsoluteTimes) {
    // 20 s: segments start at 0, 5 and 10 s; the last decodes its frames 250..999.
    PianoAudio audio(320000);
    // The seams are at frames 750 and 1250. Key 30 crosses the first; keys 31 and 32 cross the
    // second, key 32 with its onset on the last frame before it.
    audio.note(30, 700, 800).note(31, 1200, 1300).note(32, 1249, 1252).held(33, 1600).offset(33, 1900);
    audio.note(40, 10, 30, 0.999f);
    std::vector<float> progress;
    auto notes = run(audio.audio, &progress);
    ASSERT_TRUE(notes.has_value()) << message(notes.error());
    // The held key's offset at 19 s does not end it: its frame output never falls, so the end
    // of the recording closes it at 20 s.
    EXPECT_EQ(spans(*notes), (std::vector<Span>{{100, 300, 61}, {7000, 8000, 51}, {12000, 13000, 52},
                                                {12490, 12520, 53}, {16000, 20000, 54}}));
    // The values are the frames decoded so far over the 2000 in the recording: 750 after the first
    // segment, then 500 more, then all.
    EXPECT_EQ(progress, (std::vector<float>{fraction(750, 2000), fraction(1250, 2000), 1.0f}));
    ASSERT_EQ(notes->size(), 5u);
    EXPECT_EQ(notes->front().source, "piano-note");
    EXPECT_EQ(notes->front().confidence, 0.999f);
    // The generated velocity output is half the onset value. 0.4995 * 128 = 63.936 becomes 64, so
    // the scaling rounds to nearest and does not truncate.
    EXPECT_EQ(notes->front().velocity, 64);  // velocity output 0.4995
    EXPECT_EQ((*notes)[1].velocity, 51);     // 0.4 * 128 = 51.2
}

TEST_F(PianoModelRun, OffsetAndTheEndOfTheRecording) {
    // 16,104 samples end at round(1006.5) = 1007 ms. Key 0 finds an offset at 300 ms and
    // sounds on; key 1 has its offset 400 ms after the onset and is released 50 ms later.
    PianoAudio audio(16104);
    audio.held(0, 10).offset(0, 30).note(1, 10, 55).offset(1, 50);
    auto notes = run(audio.audio);
    ASSERT_TRUE(notes.has_value()) << message(notes.error());
    // Key 0's offset at 300 ms is passed over because the frame output goes on. Key 1's offset at
    // 500 ms is used as the end, although the frame output falls only at 550 ms. Notes with the
    // same start are listed by pitch.
    EXPECT_EQ(spans(*notes), (std::vector<Span>{{100, 1007, 21}, {100, 500, 22}}));
}

TEST(PianoModelArguments, EmptyAudioRunsNothing) {
    const std::vector<std::uint8_t> not_a_container{1, 2, 3};
    auto flag = CancelFlag::create();
    // Neither the three-byte container nor the default runtime identity could run a model, so
    // success shows that empty audio returns before either is used.
    auto notes = infer_pinned(not_a_container, PianoAudio(0).audio, OnnxRuntimeIdentity{}, 0.5f, *flag, {});
    ASSERT_TRUE(notes.has_value()) << message(notes.error());
    EXPECT_TRUE(notes->empty());
}

TEST_F(PianoModelRun, OutputChecks) {
    struct Case {
        const char* key;
        test::PianoModelShape shape;
        const char* text;
    };
    // The first shape field names an output to leave out; the second and third name an output and
    // how to distort it, with "-" where no output is meant. A 10 s segment has 1001 frames, so
    // 1000 is one too few. Each case needs its own key because container() caches by key.
    const Case cases[] = {
        {"no-frame", {"frame_output"}, "analysis failed: missing piano output frame_output"},
        {"no-onset", {"reg_onset_output"}, "analysis failed: missing piano output reg_onset_output"},
        {"short-velocity", {"-", "velocity_output", "short"},
         "analysis failed: invalid piano output velocity_output shape [1, 1000, 88]"},
        {"flat-offset", {"-", "reg_offset_output", "flat"},
         "analysis failed: invalid piano output reg_offset_output shape [1001, 88]"},
    };
    for (const Case& c : cases) {
        auto notes = run(PianoAudio(16000).audio, nullptr, c.key, c.shape);
        ASSERT_FALSE(notes.has_value()) << c.key;
        EXPECT_EQ(message(notes.error()), c.text);
    }
}

TEST_F(PianoModelRun, ContainerFailuresAreBackendUnavailable) {
    // `auto` makes a copy here; changing the cached container itself would break the other tests
    // that use "plain".
    auto tampered = container("plain");
    tampered[20] ^= 0x01;  // inside the stored digest
    auto flag = CancelFlag::create();
    auto notes = infer_pinned(tampered, PianoAudio(16000).audio, *runtime_, 0.5f, *flag, {});
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(message(notes.error()), "backend unavailable: packed-model SHA-256 verification failed");

    const std::string text = "not an onnx graph at all";
    const std::vector<std::uint8_t> junk(text.begin(), text.end());
    // This container is well formed and its digest matches, so the failure comes from loading the
    // graph. Only the error code is checked, not the wording.
    notes = infer_pinned(onnx_test::make_container(junk), PianoAudio(16000).audio, *runtime_, 0.5f, *flag, {});
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(notes.error().code, PitchErrorCode::BackendUnavailable) << message(notes.error());
}

TEST_F(PianoModelRun, TheContainerMustMatchItsPin) {
    const auto& good = container("plain");
    const ModelPin pin = test::pin_for(good, ModelPins::built_in().piano_model);
    auto changed = good;
    changed.back() ^= 0x01;
    ModelPin not_carried = pin;
    // An empty digest marks a model that the build does not carry, which gets its own message
    // rather than a mismatch.
    not_carried.sha256.clear();
    struct Case {
        const std::vector<std::uint8_t>* container;
        const ModelPin* pin;
        const char* text;
    };
    const Case cases[] = {
        {&changed, &pin,
         "backend unavailable: the high-resolution piano model (piano-model.xpak) does not match its pinned SHA-256"},
        {&good, &not_carried,
         "backend unavailable: model runtime unavailable: the high-resolution piano model (piano-model.xpak) is not "
         "available in this build, which carries no identity for it"},
    };
    for (const Case& c : cases) {
        auto flag = CancelFlag::create();
        // Calls infer() directly because infer_pinned() would make a matching pin for the changed
        // bytes and hide the mismatch.
        auto notes = infer(*c.container, *c.pin, PianoAudio(16000).audio, *runtime_, 0.5f, *flag, {});
        ASSERT_FALSE(notes.has_value());
        EXPECT_EQ(message(notes.error()), c.text);
    }
    auto flag = CancelFlag::create();
    // The control case: the same container, pin and audio succeed, so the failures above come from
    // the changed byte and the cleared digest. It also shows that an empty progress callback is
    // accepted.
    EXPECT_TRUE(infer(good, pin, PianoAudio(16000).audio, *runtime_, 0.5f, *flag, {}).has_value());
}

TEST_F(PianoModelRun, CancelledBeforeAndDuringTheSecondOfThreeSegments) {
    const auto& slow = container("slow", {"-", "-", "-", true});
    {
        auto flag = CancelFlag::create();
        flag->cancel();
        auto notes = infer_pinned(slow, PianoAudio(16000).audio, *runtime_, 0.5f, *flag, {});
        ASSERT_FALSE(notes.has_value());
        EXPECT_EQ(notes.error().code, PitchErrorCode::Cancelled);
    }
    auto flag = CancelFlag::create();
    std::thread canceller;
    int reports = 0;
    PianoAudio audio(320000);
    audio.note(5, 10, 100);
    auto notes = infer_pinned(slow, audio.audio, *runtime_, 0.5f, *flag, [&](float) {
        // After the first segment, cancel from another thread while the second one starts or
        // runs; a late cancel is still seen after that segment.
        if (++reports == 1) canceller = std::thread([&] { flag->cancel(); });
    });
    // Join before any assertion can return, since destroying a joinable thread terminates the
    // process, and the thread uses `flag` by reference. No thread exists if the run failed before
    // its first report.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(notes.error().code, PitchErrorCode::Cancelled);
    EXPECT_EQ(reports, 1);
}

TEST(PianoModelArguments, OnsetThresholdIsCheckedFirst) {
    const std::vector<std::uint8_t> not_a_container{1, 2, 3};
    struct Case {
        float threshold;
        bool accepted;
    };
    // Both ends of the range 0 to 1 are allowed; NaN and infinity are refused.
    const Case cases[] = {{0.0f, true},
                          {1.0f, true},
                          {0.45f, true},
                          {-0.01f, false},
                          {1.01f, false},
                          {std::numeric_limits<float>::quiet_NaN(), false},
                          {std::numeric_limits<float>::infinity(), false}};
    for (const Case& c : cases) {
        auto flag = CancelFlag::create();
        // Empty audio: an accepted threshold gives an empty list without any model work.
        auto notes = infer_pinned(not_a_container, PianoAudio(0).audio, OnnxRuntimeIdentity{}, c.threshold, *flag, {});
        EXPECT_EQ(notes.has_value(), c.accepted) << c.threshold;
        if (!notes) {
            EXPECT_EQ(message(notes.error()), "analysis failed: invalid piano onset threshold");
        }
    }
    auto flag = CancelFlag::create();
    flag->cancel();
    // Cancellation is looked at before the threshold: 2.0 is out of range, yet the result is
    // Cancelled and not the threshold error.
    auto notes = infer_pinned(not_a_container, PianoAudio(0).audio, OnnxRuntimeIdentity{}, 2.0f, *flag, {});
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(notes.error().code, PitchErrorCode::Cancelled);
}

// The thread count is held between 1 and 4, and an unknown or zero core count gives 1.
TEST(PianoModelArguments, IntraOpThreads) {
    EXPECT_EQ(intra_op_threads(std::nullopt), 1u);
    EXPECT_EQ(intra_op_threads(0u), 1u);
    EXPECT_EQ(intra_op_threads(3u), 3u);
    EXPECT_EQ(intra_op_threads(4u), 4u);
    EXPECT_EQ(intra_op_threads(64u), 4u);
}

TEST(PianoModelBuiltIn, AbsentFromThisBuild) {
    if (built_in()) VELMORA_SKIP_NOT_AVAILABLE("the piano model's absence (this build carries it)");
    auto flag = CancelFlag::create();
    auto notes = infer(PianoAudio(16000).audio, OnnxRuntimeIdentity{}, 0.5f, *flag, {});
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(notes.error().code, PitchErrorCode::BackendUnavailable);
    EXPECT_EQ(message(notes.error()), "backend unavailable: model runtime unavailable: the high-resolution piano model "
                                      "(piano-model.xpak) is not available in this build, which carries no identity "
                                      "for it");
    // Empty audio needs no model.
    auto empty = infer(PianoAudio(0).audio, OnnxRuntimeIdentity{}, 0.5f, *flag, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(PianoModelBuiltIn, RunsWhenCarried) {
    if (!built_in()) VELMORA_SKIP_NOT_AVAILABLE("the piano model (this build does not carry it)");
    const auto runtime = test::runtime_identity();
    if (!runtime) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
    auto flag = CancelFlag::create();
    std::vector<float> reported;
    auto notes = infer(PianoAudio(200000).audio, *runtime, 0.5f, *flag, [&](float f) { reported.push_back(f); });
    ASSERT_TRUE(notes.has_value()) << message(notes.error());
    // 200000 samples are more than one 160000-sample segment, and a second one starting at sample
    // 80000 reaches past the end, hence two reports.
    EXPECT_EQ(reported.size(), 2u);
    // The input is silence, so the number of notes is left open; any note found must last at least
    // 25 ms.
    for (const auto& n : *notes) EXPECT_GT(n.end_ms, n.start_ms + 24);
}

}  // namespace
}  // namespace velmora::pitch::piano_model
