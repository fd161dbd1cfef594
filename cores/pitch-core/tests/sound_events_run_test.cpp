/*
 * Runs the sound-event classifier over audio and checks the per-frame piano mask that comes back.
 * Most cases feed a generated model that copies input samples out as scores, so a test sets the
 * score of a frame by writing one sample and can predict the mask exactly. Audio goes through
 * chunking, the model run, flagging and smoothing before a mask is compared. The fixture shares
 * generated graphs between tests and needs a runtime; the cases outside it cover empty audio and
 * builds with or without the classifier.
 */
#include "velmora/pitch/sound_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "note_model_support.hpp"
#include "sound_model_support.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pitch::audioset {
namespace {

using Mask = PianoPassageMask;

// Audio at 16 kHz for the generated classifier: score c of classifier frame F is sample
// F * 7,680 + c.
class ClassifierAudio {
public:
    explicit ClassifierAudio(std::size_t samples) {
        audio.sample_rate = model_sample_rate;
        audio.samples.assign(samples, 0.0f);
    }
    // The write is bounds-checked, so a score whose sample lies past the end of the audio throws
    // instead of growing it. Returning the object lets calls be chained.
    ClassifierAudio& score(std::size_t frame, std::size_t index, float value) {
        audio.samples.at(frame * frame_samples + index) = value;
        return *this;
    }
    ClassifierAudio& piano(std::size_t frame, float value = 0.5f) { return score(frame, piano_class, value); }

    pcm::AudioBuffer audio;
};

Mask ones_from(std::size_t zeros, std::size_t ones) {
    Mask mask(zeros, 0);
    mask.resize(zeros + ones, 1);
    return mask;
}

// The run on a caller's graph, pinned as a build that carries it pins it.
std::expected<Mask, PitchError> score_pinned(std::span<const std::uint8_t> graph, const pcm::AudioBuffer& audio,
                                             const OnnxRuntimeIdentity& runtime, CancelFlag& cancel) {
    // Pinning to the very bytes passed in lets any graph, even junk, get past the identity check,
    // so a failure seen through this helper comes from a later step.
    return score_classes(graph, test::pin_for(graph, ModelPins::built_in().sound_events), audio, runtime, cancel);
}

class SoundEventRun : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test::runtime_identity();
        // The fixture's tests dereference runtime_ without looking, so a missing runtime has to be
        // dealt with before a test body starts.
        if (!runtime_) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
    }

    // The cache is looked up by key alone and ignores the shape on a hit, so each different shape
    // needs its own key. Entries last for the whole process, and std::map keeps returned
    // references valid while later graphs are added.
    static const std::vector<std::uint8_t>& graph(const std::string& key, const test::ClassifierShape& shape = {}) {
        static velmora::testing::TempDir dir;
        static std::map<std::string, std::vector<std::uint8_t>> made;
        auto found = made.find(key);
        if (found == made.end()) {
            const auto path = dir.file(key + ".onnx");
            // A fatal assertion cannot be used in a function that returns a value. After a failed
            // generation the test is marked failed but goes on with whatever bytes the file
            // yields.
            EXPECT_TRUE(test::make_classifier(path, shape));
            found = made.emplace(key, test::file_bytes(path)).first;
        }
        return found->second;
    }

    std::expected<Mask, PitchError> run(const pcm::AudioBuffer& audio, const std::string& key = "plain",
                                        const test::ClassifierShape& shape = {}) {
        auto flag = CancelFlag::create();
        return score_pinned(graph(key, shape), audio, *runtime_, *flag);
    }

    std::optional<OnnxRuntimeIdentity> runtime_;
};

TEST_F(SoundEventRun, FramesAreFlaggedSmoothedAndFilled) {
    ClassifierAudio audio(10 * frame_samples);
    // With piano at 0.3, a competitor at 0.074 leaves the frame flagged, while 0.075, exactly a
    // quarter of the piano score, clears it. The competitors sit in different columns, 0, 196 and
    // 146.
    audio.piano(0, 0.3f).score(0, 0, 0.074f).piano(1, 0.3f).score(1, 196, 0.074f);
    audio.piano(2, 0.3f).score(2, 146, 0.075f);  // not ahead of a competitor
    audio.piano(3).piano(4).piano(5, 0.099f);    // frame 5 is below the floor
    // Raw flags 1 1 0 1 1 0 0 0 0 0.
    auto mask = run(audio.audio);
    ASSERT_TRUE(mask.has_value()) << message(mask.error());
    // The gap at frame 2 is filled from its flagged neighbours, while frame 4, the end of the
    // flagged run, is lost.
    EXPECT_EQ(*mask, (Mask{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SoundEventRun, ChunksOf16Frames) {
    struct Case {
        const char* what;
        // The setters return an lvalue reference, so the cases wrap the chain in std::move to
        // avoid copying the samples. The temporary lives until the whole initializer has been
        // evaluated.
        ClassifierAudio audio;
        Mask expected;
    };
    // The model rejects any input but frames x 7,680 + 7,920 samples, so a mask at all shows
    // each chunk's input length; flags show where each chunk's scores come from.
    const Case cases[] = {
        // f = 3: an input of 30,960 samples, 14,960 of them padding.
        {"one second", std::move(ClassifierAudio(16000).piano(1).piano(2)), {1, 1, 1}},
        {"exactly one chunk", std::move(ClassifierAudio(122880).piano(13).piano(14).piano(15)), ones_from(13, 3)},
        // The second chunk has one frame of a single sample.
        {"one sample more", std::move(ClassifierAudio(122881).piano(13).piano(14).piano(15)), ones_from(13, 4)},
        {"flags of the second chunk", std::move(ClassifierAudio(122880 + 3 * 7680).piano(16).piano(17).piano(18)),
         ones_from(16, 3)},
        {"a partial frame", std::move(ClassifierAudio(7680 + 149).piano(1)), {0, 0}},
    };
    for (const Case& c : cases) {
        auto mask = run(c.audio.audio);
        ASSERT_TRUE(mask.has_value()) << c.what << ": " << message(mask.error());
        // In "one sample more", frame 16 scores zero and is alone in its chunk, yet it is expected
        // as 1: smoothing has to see flags from the chunk before. In "a partial frame", the single
        // flagged frame does not survive.
        EXPECT_EQ(*mask, c.expected) << c.what;
    }
}

TEST_F(SoundEventRun, ScoreShapes) {
    struct Case {
        const char* key;
        test::ClassifierShape shape;
        const char* text;  // null: accepted
    };
    // 16,000 samples make three frames, so the model normally gives 3 rows of 521. One surplus row
    // is tolerated and must not lengthen the mask; two surplus rows make 5 and are refused.
    const Case cases[] = {
        {"one-more-row", {1, 0, false}, nullptr},
        {"two-more-rows", {2, 0, false}, "analysis failed: invalid AudioSet scores [5, 521]"},
        {"520-columns", {0, 1, false}, "analysis failed: invalid AudioSet scores [3, 520]"},
        {"renamed", {0, 0, true}, "analysis failed: missing AudioSet scores"},
    };
    for (const Case& c : cases) {
        auto mask = run(ClassifierAudio(16000).piano(0).piano(1).audio, c.key, c.shape);
        if (c.text == nullptr) {
            ASSERT_TRUE(mask.has_value()) << c.key << ": " << message(mask.error());
            EXPECT_EQ(*mask, (Mask{1, 1, 1})) << c.key;
        } else {
            ASSERT_FALSE(mask.has_value()) << c.key;
            EXPECT_EQ(message(mask.error()), c.text);
        }
    }
}

TEST_F(SoundEventRun, AnyRateAndLayout) {
    // Two seconds of stereo at 44.1 kHz are 32,000 samples at 16 kHz: five frames.
    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::stereo();
    audio.sample_rate = 44100;
    // 88,200 stereo frames of two interleaved samples each. They are silent, so what counts here
    // is the length of the mask after conversion.
    audio.samples.assign(2 * 88200, 0.0f);
    auto mask = run(audio);
    ASSERT_TRUE(mask.has_value()) << message(mask.error());
    EXPECT_EQ(*mask, Mask(5, 0));
}

TEST_F(SoundEventRun, BrokenGraphIsBackendUnavailable) {
    const std::string text = "not an onnx graph at all";
    const std::vector<std::uint8_t> junk(text.begin(), text.end());
    auto flag = CancelFlag::create();
    auto mask = score_pinned(junk, ClassifierAudio(16000).audio, *runtime_, *flag);
    ASSERT_FALSE(mask.has_value());
    // The pin matches the junk, so this refusal comes from loading the graph and not from the hash
    // comparison.
    EXPECT_EQ(mask.error().code, PitchErrorCode::BackendUnavailable) << message(mask.error());
}

TEST_F(SoundEventRun, CancelledBeforeAndDuringARun) {
    // Built before the timer starts, so the time taken to generate the model does not use up the
    // 100 ms wait.
    const auto& slow = graph("slow", {0, 0, false, true});
    ClassifierAudio audio(4 * chunk_samples);
    {
        auto flag = CancelFlag::create();
        flag->cancel();
        auto mask = score_pinned(slow, audio.audio, *runtime_, *flag);
        ASSERT_FALSE(mask.has_value());
        EXPECT_EQ(mask.error().code, PitchErrorCode::Cancelled);
    }
    // Four chunks of the slow model take far longer than the wait; wherever the cancel lands
    // (before, during or between runs) no mask comes back.
    auto flag = CancelFlag::create();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag->cancel();
    });
    auto mask = score_pinned(slow, audio.audio, *runtime_, *flag);
    // Joined before the assertions, because a fatal one returns from the test and destroying a
    // thread that is still joinable terminates the process. The thread also uses the flag by
    // reference.
    canceller.join();
    ASSERT_FALSE(mask.has_value());
    EXPECT_EQ(mask.error().code, PitchErrorCode::Cancelled);
}

TEST_F(SoundEventRun, TheGraphMustMatchItsPin) {
    const auto& good = graph("plain");
    const ModelPin pin = test::pin_for(good, ModelPins::built_in().sound_events);
    // A copy, since the original is the cached graph that other tests use. Flipping one bit keeps
    // the length equal, so the hash alone can tell the two apart.
    auto changed = good;
    changed.back() ^= 0x01;
    auto flag = CancelFlag::create();
    // Calls score_classes directly because score_pinned would make a fresh pin for the changed
    // bytes and they would match.
    auto mask = score_classes(changed, pin, ClassifierAudio(16000).audio, *runtime_, *flag);
    ASSERT_FALSE(mask.has_value());
    EXPECT_EQ(message(mask.error()),
              "backend unavailable: the sound-event classifier (sound-event-model.onnx) does not match its pinned SHA-256");
    EXPECT_TRUE(score_classes(good, pin, ClassifierAudio(16000).audio, *runtime_, *flag).has_value());
}

TEST(SoundEventArguments, EmptyAudioGivesAnEmptyMask) {
    const std::vector<std::uint8_t> not_a_graph{1, 2, 3};
    auto flag = CancelFlag::create();
    // Neither the three-byte graph nor the default runtime identity could run a model, so success
    // shows that empty audio is answered without one.
    auto mask = score_pinned(not_a_graph, ClassifierAudio(0).audio, OnnxRuntimeIdentity{}, *flag);
    ASSERT_TRUE(mask.has_value()) << message(mask.error());
    EXPECT_TRUE(mask->empty());
}

TEST(SoundEventBuiltIn, AbsentFromThisBuild) {
    if (built_in()) VELMORA_SKIP_NOT_AVAILABLE("the sound-event classifier's absence (this build carries it)");
    auto flag = CancelFlag::create();
    auto mask = score_classes(ClassifierAudio(16000).audio, OnnxRuntimeIdentity{}, *flag);
    ASSERT_FALSE(mask.has_value());
    EXPECT_EQ(mask.error().code, PitchErrorCode::BackendUnavailable);
    EXPECT_EQ(message(mask.error()), "backend unavailable: model runtime unavailable: the sound-event classifier "
                                     "(sound-event-model.onnx) is not available in this build, which carries no "
                                     "identity for it");
}

TEST(SoundEventBuiltIn, RunsWhenCarried) {
    if (!built_in()) VELMORA_SKIP_NOT_AVAILABLE("the sound-event classifier (this build does not carry it)");
    const auto runtime = test::runtime_identity();
    if (!runtime) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
    auto flag = CancelFlag::create();
    auto mask = score_classes(ClassifierAudio(130000).audio, *runtime, *flag);
    ASSERT_TRUE(mask.has_value()) << message(mask.error());
    // 130,000 samples are 16.9 frames of 7,680, rounded up to 17, which also takes the run into a
    // second chunk. The flags are not checked, as a real model's scores cannot be set through
    // samples.
    EXPECT_EQ(mask->size(), 17u);
}

}  // namespace
}  // namespace velmora::pitch::audioset
