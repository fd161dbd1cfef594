// The chord-model runner over generated models that keep the two tensor contracts.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/chordmodel/chord_model.hpp"
#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::chord_model {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder with freshly generated models, sound and faulty, and a
// runtime identity verified from the library in the source tree. Tests combine a front end and a
// classifier with folder, pin the pair with pins_of and pass both to load.
class ChordModelTest : public velmora::testing::TempDirTest {
protected:
    void SetUp() override {
        const auto script = velmora::testing::source_dir() / "cores/chordmodel-core/tests/support/make-chord-models";
        const auto made = velmora::testing::run_tool({velmora::testing::debian_python3, script.string(),
                                                      temp.path().string(), "front", "front-short", "front-renamed",
                                                      "classifier", "classifier-nan"});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        auto identity = onnx_identity::verify_library(velmora::testing::source_dir() /
                                                      "resources/onnxruntime/libonnxruntime.so.1");
        ASSERT_TRUE(identity) << velmora::message(identity.error());
        runtime = *identity;
    }

    // A model folder holding `front` and `classifier` under their real names.
    fs::path folder(const std::string& name, const std::string& front, const std::string& classifier) {
        // Each name gets its own directory, so a test can keep several model pairs side by side.
        const fs::path dir = temp.path() / name;
        fs::create_directories(dir);
        fs::copy_file(temp.file(front + ".onnx"), dir / front_end_file, fs::copy_options::overwrite_existing);
        fs::copy_file(temp.file(classifier + ".onnx"), dir / classifier_file, fs::copy_options::overwrite_existing);
        return dir;
    }

    // Pins made for the folder's two files, as a build that carries them would have.
    static ModelPins pins_of(const fs::path& dir) {
        // Starting from the built-in pins leaves the other entries alone. Both files must already
        // be in the folder, since their digests are used directly.
        ModelPins pins = ModelPins::built_in();
        const auto c = PackedModel::model_file_digest(dir / classifier_file);
        const auto f = PackedModel::model_file_digest(dir / front_end_file);
        pins.chord_classifier.bytes = c->bytes;
        pins.chord_classifier.sha256 = c->sha256;
        pins.chord_front_end.bytes = f->bytes;
        pins.chord_front_end.sha256 = f->sha256;
        return pins;
    }

    // A function that returns a value cannot use ASSERT, so a failed load is recorded with EXPECT
    // and an empty model is returned.
    ChordModel load_good() {
        const auto dir = folder("good", "front", "classifier");
        auto model = load(dir / classifier_file, runtime, pins_of(dir));
        EXPECT_TRUE(model) << (model ? "" : message(model.error()));
        return model ? std::move(*model) : ChordModel{};
    }

    OnnxRuntimeIdentity runtime;
};

// The signal already has the model's rate, so the sample counts in the cases are the ones that
// infer cuts into windows.
pcm::AudioBuffer mono(std::size_t n, float value = 0.5f) {
    pcm::AudioBuffer b;
    b.samples.assign(n, value);
    b.sample_rate = sample_rate;
    return b;
}

// The pairs sit on both sides of a step. 219134 halves to 109567, just below 107 × 1024 = 109568,
// and gives 107 frames; 219135 rounds up to 109568 and gives 108.
TEST(ValidFrames, WindowArithmetic) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
        {2, 1}, {2046, 1}, {2047, 2}, {219134, 107}, {219135, 108}, {220500, 108}};
    for (const auto& [u, v] : cases) EXPECT_EQ(valid_frames(u), v) << u;
}

TEST_F(ChordModelTest, WindowsOfAFullAndAShortSignal) {
    auto model = load_good();
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    // One sample beyond a full window is skipped, so the count stays at 108. Two samples form a
    // second window with one valid frame, hence 109. Empty and single-sample audio succeed with no
    // frames.
    for (const auto& c : {Case{220500, 108}, Case{220501, 108}, Case{220502, 109}, Case{0, 0}, Case{1, 0}}) {
        auto frames = infer(model, mono(c.samples));
        ASSERT_TRUE(frames) << message(frames.error());
        EXPECT_EQ(frames->size(), c.frames) << c.samples;
        if (c.frames == 0) continue;
        // Class 7 carries the first spectrum bin, here the sample value 0.5.
        const float expected = std::exp(0.5f) / (std::exp(0.5f) + 169.0f);
        // The other 169 logits count as zero, each adding 1 to the softmax sum, so the expected
        // value is 1.6487 / 170.6487, about 0.00966.
        EXPECT_NEAR((*frames)[0].probability(7), expected, 1e-6f);
        EXPECT_EQ((*frames)[0].start(), 0.0f);
        EXPECT_TRUE(chord::ChordPosterior::validate(*frames));
        // Frame 108 opens the second window at 10 s and ends with the audio, two samples later,
        // while frame 107 closes exactly at the window's edge.
        if (c.frames == 109) {
            EXPECT_EQ((*frames)[108].start(), 10.0f);
            EXPECT_EQ((*frames)[108].end(), 220502.0f / 22050.0f);
            EXPECT_EQ((*frames)[107].end(), 10.0f);
        }
    }
}

TEST_F(ChordModelTest, StereoAtAnotherRateIsConvertedFirst) {
    auto model = load_good();
    pcm::AudioBuffer stereo;
    stereo.layout = pcm::ChannelLayout::stereo();
    stereo.sample_rate = 44100;
    // Two channels of 44100 samples per second for 3 s, interleaved.
    stereo.samples.assign(2 * 44100 * 3, 0.25f);
    auto frames = infer(model, stereo);
    ASSERT_TRUE(frames) << message(frames.error());
    // Frames are 10 / 108 s apart and 3 s holds 32.4 such steps, so frames 0 to 32 begin in time.
    EXPECT_EQ(frames->size(), 33u);  // frames starting before 3 s
}

// Each pair has one model that breaks the output contract. The pins are made from these same
// files, so loading succeeds and the error appears only once infer checks the outputs.
TEST_F(ChordModelTest, OutputContractViolations) {
    struct Case {
        const char* front;
        const char* classifier;
        const char* text;
    };
    for (const auto& c : {Case{"front-short", "classifier", "BTC chord inference: invalid log_cqt tensor shape or values"},
                          Case{"front", "classifier-nan", "BTC chord inference: invalid logits tensor shape or values"},
                          Case{"front-renamed", "classifier", "BTC chord inference: missing output log_cqt"}}) {
        const auto dir = folder(std::string(c.front) + "-" + c.classifier, c.front, c.classifier);
        auto model = load(dir / classifier_file, runtime, pins_of(dir));
        ASSERT_TRUE(model) << message(model.error());
        // 5000 samples fit in one window, which is enough to run the models.
        auto frames = infer(*model, mono(5000));
        ASSERT_FALSE(frames) << c.front;
        EXPECT_EQ(message(frames.error()), c.text);
    }
}

TEST_F(ChordModelTest, FileChecksBeforeAnySession) {
    const auto dir = folder("checks", "front", "classifier");
    const auto good = pins_of(dir);
    const auto classifier = (dir / classifier_file).string();
    auto wrong_digest = good;
    // Swaps the first character for a different one at the same length, so the digest fails on
    // comparison and not on the length test.
    wrong_digest.chord_classifier.sha256[0] = wrong_digest.chord_classifier.sha256[0] == 'a' ? 'b' : 'a';
    wrong_digest.chord_front_end.bytes = 1;  // never reached
    auto wrong_size = good;
    // The digest pin still matches here; the size is compared first and decides the message.
    wrong_size.chord_front_end.bytes += 1;
    auto no_classifier = good;
    // An empty digest marks a pin as not carried, so load stops before it reads either file.
    no_classifier.chord_classifier.sha256.clear();
    auto no_front_end = good;
    no_front_end.chord_front_end.sha256.clear();
    const std::string not_in_build = "BTC chord inference: model runtime unavailable: the chord model's ";
    struct Case {
        ModelPins pins;
        std::string text;
    };
    for (const auto& c :
         {Case{wrong_digest, "BTC chord inference: model SHA-256 mismatch: " + classifier},
          Case{wrong_size, "BTC chord inference: model size mismatch: " + (dir / front_end_file).string()},
          Case{no_classifier, not_in_build + "classifier (btc-170-log-cqt.onnx) is not available in this build, "
                                             "which carries no identity for it"},
          Case{no_front_end, not_in_build + "front end (btc-170-cqt.onnx) is not available in this build, "
                                            "which carries no identity for it"}}) {
        auto model = load(dir / classifier_file, runtime, c.pins);
        ASSERT_FALSE(model);
        EXPECT_EQ(message(model.error()), c.text);
    }

    // One changed byte in a placed file fails its pin.
    {
        // Opening for both reading and writing keeps the existing content. The inner scope closes
        // the stream, so the changed byte is written out before load reads the file.
        std::fstream file(dir / classifier_file, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(40);
        const char byte = static_cast<char>(file.get());
        // Reading moved the position on by one, so it is set back to overwrite the same byte. The
        // file size stays equal, which leaves the digest to catch the change.
        file.seekp(40);
        file.put(static_cast<char>(byte ^ 0x01));
    }
    auto changed = load(dir / classifier_file, runtime, good);
    ASSERT_FALSE(changed);
    EXPECT_EQ(message(changed.error()), "BTC chord inference: model SHA-256 mismatch: " + classifier);
}

TEST_F(ChordModelTest, AbsentModelFile) {
    const fs::path missing = temp.path() / "none" / classifier_file;
    // The pins come from another, complete folder, so they count as carried and load gets as far
    // as looking for the file.
    auto model = load(missing, runtime, pins_of(folder("present", "front", "classifier")));
    ASSERT_FALSE(model);
    EXPECT_EQ(message(model.error()),
              "BTC chord inference: model runtime unavailable: ONNX model file was not found: " + missing.string());
}

TEST_F(ChordModelTest, PackedFrontEndSiblingIsCheckedUnpacked) {
    const auto dir = folder("packed", "front", "classifier");
    // Taken while the plain file is still there. Loading with these pins after packing shows that
    // size and digest are checked on the unpacked bytes.
    const auto expected = pins_of(dir);
    // Pack the front end with stride 1 and remove the plain file.
    std::ifstream in(dir / front_end_file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    in.close();
    const auto made = velmora::testing::run_tool({"zstd", "-q", "-f", (dir / front_end_file).string(), "-o",
                                                  (temp.path() / "front.zst").string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    std::ifstream z(temp.path() / "front.zst", std::ios::binary);
    const std::vector<std::uint8_t> payload{std::istreambuf_iterator<char>(z), {}};
    // The container is a four-letter tag, two bytes, the unpacked size in eight bytes, the SHA-256
    // of the unpacked bytes and then the zstd payload.
    std::vector<std::uint8_t> container{'X', 'P', 'A', 'K', 1, 1};
    // Lowest byte first: a size of 300 is written as 44, 1 and six zeros.
    for (int i = 0; i < 8; ++i) container.push_back(static_cast<std::uint8_t>(bytes.size() >> (8 * i)));
    const auto digest = packed::sha256(bytes);
    container.insert(container.end(), digest.begin(), digest.end());
    container.insert(container.end(), payload.begin(), payload.end());
    // With the plain file gone, load can only find the front end through its packed sibling.
    fs::remove(dir / front_end_file);
    std::ofstream out(PackedModel::sibling_path(dir / front_end_file), std::ios::binary);
    out.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
    // Closing flushes the container to disk before load opens it.
    out.close();
    auto model = load(dir / classifier_file, runtime, expected);
    ASSERT_TRUE(model) << message(model.error());
    auto frames = infer(*model, mono(3000));
    ASSERT_TRUE(frames) << message(frames.error());
    // 3000 samples halve to 1500, which holds one full step of 1024, so two frames are valid. The
    // second starts at 0.0926 s, before the audio ends at about 0.136 s.
    EXPECT_EQ(frames->size(), 2u);
}

}  // namespace
}  // namespace velmora::chord_model
