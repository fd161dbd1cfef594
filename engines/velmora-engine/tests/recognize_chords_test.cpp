/*
 * Tests the way from a mix to labelled chords and a key. Synthetic block chords go through
 * recognize_chords, which uses spectral analysis when the chord model is absent or the build has
 * no identity for it, and fails when a complete, pinned model is broken. Hand-made segments test
 * the conversion to project ticks on its own. Small generated models test how chunked_posteriors
 * joins the frames of a long mix and how it stops on a cancel flag.
 */
#include "velmora/engine/recognize_chords.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/service/harmony/tonal_analysis.hpp"
#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::chord::ChordSegment;
using velmora::harmony::ChordQuality;
using velmora::pcm::AudioBuffer;
using velmora::project::Chord;
using velmora::project::Project;
using velmora::resources::ResourceContext;

constexpr std::uint32_t rate = 22050;

// Block chords of notes with five decaying harmonics, `seconds` each.
AudioBuffer progression(const std::vector<std::vector<int>>& chords, double seconds) {
    // Time restarts at 0 for each chord, so every chord has its own attack. The sample count is
    // cut to whole samples: 2.0 s give 44,100 for each chord.
    AudioBuffer b;
    b.sample_rate = rate;
    const auto per_chord = static_cast<std::size_t>(seconds * rate);
    b.samples.assign(per_chord * chords.size(), 0.0f);
    for (std::size_t c = 0; c < chords.size(); ++c) {
        for (const int midi : chords[c]) {
            const double f0 = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
            for (std::size_t i = 0; i < per_chord; ++i) {
                const double t = static_cast<double>(i) / rate;
                // The level rises over 10 ms, which avoids a click at the start, and decays to
                // about a fifth after 2 s, since exp(-1.6) is 0.20.
                const double env = std::min(1.0, t / 0.01) * std::exp(-0.8 * t);
                double v = 0.0;
                for (int h = 1; h <= 5; ++h) v += std::sin(2.0 * M_PI * f0 * h * t) / h;
                // Notes are added into the same stretch. The five harmonics sum to at most 2.28,
                // so four notes at 0.08 stay below 0.74 and do not pass full scale.
                b.samples[c * per_chord + i] += static_cast<float>(0.08 * env * v);
            }
        }
    }
    return b;
}

// C, F, G, C with their roots in the bass: 8 s.
const AudioBuffer& c_major_cadence() {
    // Built on the first call and shared by the tests after it. A test that needs another rate
    // changes a copy.
    static const AudioBuffer mix =
        progression({{48, 60, 64, 67}, {41, 65, 69, 72}, {43, 67, 71, 74}, {48, 60, 64, 67}}, 2.0);
    return mix;
}

Project project_for(double seconds) {
    Project p = Project::create("Song");
    p.end_tick = p.clock.tick_at_seconds(seconds);
    return p;
}

std::vector<std::string> labels(const std::vector<Chord>& chords) {
    std::vector<std::string> out;
    for (const Chord& c : chords) out.push_back(c.label);
    return out;
}

// Times are in seconds and roots count semitones from C, so 5 is F and 7 is G. The default bass of
// 12 lies outside the pitch classes 0 to 11 and gives a label without a slash.
ChordSegment segment(float start, float end, std::uint8_t root, ChordQuality quality, float confidence,
                     std::uint8_t bass = 12) {
    ChordSegment s;
    s.start = start;
    s.end = end;
    s.root = root;
    s.quality = quality;
    s.confidence = confidence;
    s.bass = bass;
    return s;
}

TEST(ChordsOfSegments, SkipsEmptyAndLateChordsAndCutsAtTheEnd) {
    const Project p = project_for(12.0);  // 120 BPM: 1920 ticks a second, end 23040
    const std::vector<ChordSegment> segments{
        segment(0.0f, 2.0f, 0, ChordQuality::Major, 0.6f),
        segment(2.0f, 4.0f, 0, ChordQuality::Major, 0.4f),  // same label: extends the first
        segment(4.0f, 5.0f, 0, ChordQuality::NoChord, 0.0f),
        segment(5.0f, 6.0f, 5, ChordQuality::Major, 1.5f, 9),
        segment(10.2f, 10.2f, 7, ChordQuality::Major, 0.5f),
        segment(11.0f, 13.0f, 7, ChordQuality::Major, -0.2f),
        segment(12.5f, 14.0f, 9, ChordQuality::Minor, 0.5f),
    };
    const auto chords = velmora::harmony::chords_of_segments(segments, p);
    // The two C segments join into 0 to 4 s, ticks 0 to 7680, with 0.4, the lower confidence. The
    // segment without a chord leaves a gap up to 9600. F over bass 9 becomes F/A, its confidence
    // of 1.5 limited to 1.0. The zero-length G at 10.2 s is dropped. The G from 11 to 13 s is cut
    // at 23040 and its -0.2 raised to 0. The A minor starts after the end and is dropped.
    const std::vector<Chord> expected{{0, 7680, "C", 0.4f}, {9600, 11520, "F/A", 1.0f}, {21120, 23040, "G", 0.0f}};
    EXPECT_EQ(chords, expected);
}

TEST(RecognizeChords, WithoutTheChordModelTheSpectralRoadGivesChordsAndKey) {
    const auto& mix = c_major_cadence();
    const auto cancel = velmora::CancelFlag::create();
    // The empty context names no resource folder, so no chord model can be found and the spectral
    // analysis must supply both the chords and the key.
    const auto result = velmora::harmony::recognize_chords(mix, project_for(8.0), *cancel, ResourceContext{});
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_THAT(labels(result->chords), ::testing::ElementsAre("C", "F", "G", "C"));
    ASSERT_TRUE(result->key.has_value());
    EXPECT_EQ(result->key->tonic, 0);
    EXPECT_FALSE(result->key->minor);
    EXPECT_EQ(result->key->fifths, 0);
    for (const Chord& c : result->chords) {
        EXPECT_LT(c.start, c.end);
        EXPECT_LE(c.end, project_for(8.0).end_tick);
    }
}

TEST(RecognizeChords, ASetFlagCancels) {
    const auto cancel = velmora::CancelFlag::create();
    cancel->cancel();
    const auto result =
        velmora::harmony::recognize_chords(c_major_cadence(), project_for(8.0), *cancel, ResourceContext{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail, "Operation cancelled.");
}

TEST(RecognizeChords, AMixWithoutARateFailsTheSpectralInput) {
    AudioBuffer mix = c_major_cadence();
    // The 176,400 samples stay in place; over a rate of 0 they have no finite duration, which is
    // what the error reports.
    mix.sample_rate = 0;
    const auto cancel = velmora::CancelFlag::create();
    const auto result = velmora::harmony::recognize_chords(mix, project_for(8.0), *cancel, ResourceContext{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail, "tonal spectral duration must be finite");
}

class ChordModelFolder : public velmora::testing::TempDirTest {};

TEST_F(ChordModelFolder, OnlyACompleteFolderIsUsedAndABrokenModelFails) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool pinned;  // the build carries the chord model's identity
        bool fails;
    };
    const std::vector<Case> cases{
        {"front end only", {"btc-170-cqt.onnx"}, true, false},
        {"both files, not models", {"btc-170-cqt.onnx", "btc-170-log-cqt.onnx"}, true, true},
        {"both files, no identity", {"btc-170-cqt.onnx", "btc-170-log-cqt.onnx"}, false, false},
    };
    AudioBuffer mix = progression({{48, 60, 64, 67}}, 2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so files written for one case cannot complete the folder
        // of the next.
        const fs::path root = temp.path() / c.name;
        fs::create_directories(root / "models/btc-170");
        for (const char* f : c.files) std::ofstream(root / "models/btc-170" / f) << "not a model";
        ResourceContext context;
        context.velmora_resources = root;
        // The real runtime library is given, so that in the failing case the fault lies with the
        // model files and not with a missing runtime.
        context.ort_dylib_path =
            (velmora::testing::source_dir() / "resources/onnxruntime/libonnxruntime.so.1").string();
        const std::string digest(64, 'a');
        context.pins.chord_classifier.bytes = context.pins.chord_front_end.bytes = 13;
        // Both files get the same kind of pin, so a case has both identities or neither. The
        // digest of 64 letters a is not that of the text written above.
        context.pins.chord_classifier.sha256 = context.pins.chord_front_end.sha256 = c.pinned ? digest : "";
        const auto cancel = velmora::CancelFlag::create();
        const auto result = velmora::harmony::recognize_chords(mix, project_for(2.0), *cancel, context);
        // An incomplete folder falls back to spectral chords, and so does a build without the
        // identity. Two files with an identity count as a real model, so a broken one must be an
        // error instead of a silent fallback.
        EXPECT_EQ(!result, c.fails);
        if (!result) {
            EXPECT_EQ(result.error().kind, velmora::engine::ErrorKind::ModelUnavailable);
            EXPECT_THAT(result.error().detail, ::testing::HasSubstr("btc-170-log-cqt.onnx"));
        } else {
            // Spectral chords, and the word that the build has no chord model.
            EXPECT_FALSE(result->chords.empty());
            // Set only in the case without an identity. When just a file is missing, the build
            // does know the model and the flag stays false.
            EXPECT_EQ(result->chord_model_not_in_build, !c.pinned);
        }
    }
}

// Stand-in chord models with the real tensor contracts, checked against their own digests.
class ChordModelChunks : public velmora::testing::TempDirTest {
protected:
    // A script writes both models, which are renamed to the file names the loader expects. Their
    // size and digest are then measured and pinned, and only after that is the model loaded. A
    // failed assertion ends the set-up, and the test framework then skips the test body, so no
    // test runs with an unloaded model.
    void SetUp() override {
        const auto script = velmora::testing::source_dir() / "cores/chordmodel-core/tests/support/make-chord-models";
        const auto dir = temp.path() / "btc-170";
        const auto made = velmora::testing::run_tool(
            {velmora::testing::debian_python3, script.string(), dir.string(), "front", "classifier"});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        fs::rename(dir / "front.onnx", dir / velmora::chord_model::front_end_file);
        fs::rename(dir / "classifier.onnx", dir / velmora::chord_model::classifier_file);
        auto runtime = velmora::onnx_identity::verify_library(velmora::testing::source_dir() /
                                                              "resources/onnxruntime/libonnxruntime.so.1");
        ASSERT_TRUE(runtime) << velmora::message(runtime.error());
        const auto classifier = velmora::PackedModel::model_file_digest(dir / velmora::chord_model::classifier_file);
        const auto front = velmora::PackedModel::model_file_digest(dir / velmora::chord_model::front_end_file);
        ASSERT_TRUE(classifier && front);
        // The other pins keep their built-in values; only the two for the chord model are
        // replaced, since the generated files cannot match the built-in ones.
        velmora::ModelPins pins = velmora::ModelPins::built_in();
        pins.chord_classifier.bytes = classifier->bytes;
        pins.chord_classifier.sha256 = classifier->sha256;
        pins.chord_front_end.bytes = front->bytes;
        pins.chord_front_end.sha256 = front->sha256;
        auto loaded = velmora::chord_model::load(dir / velmora::chord_model::classifier_file, *runtime, pins);
        ASSERT_TRUE(loaded) << velmora::chord_model::message(loaded.error());
        model = std::move(*loaded);
    }

    // Empty until SetUp moves the loaded model in; each test gets a fresh one.
    velmora::chord_model::ChordModel model;
};

TEST_F(ChordModelChunks, FramesOfLaterChunksCountFromTheStartOfTheMix) {
    AudioBuffer mix;
    mix.sample_rate = rate;
    mix.samples.assign(25 * rate, 0.25f);  // chunks of 10, 10 and 5 s
    const auto cancel = velmora::CancelFlag::create();
    const auto frames = velmora::harmony::chunked_posteriors(model, mix, *cancel);
    ASSERT_TRUE(frames) << frames.error().detail;
    // A chunk of 10 s gives 108 frames and the last 5 s give 54, 270 in all. Frames 108 and 216
    // are therefore the first of the second and third chunks, and their starts must carry the
    // chunk's offset of 10 or 20 s.
    ASSERT_EQ(frames->size(), 108u + 108u + 54u);
    EXPECT_EQ((*frames)[0].start(), 0.0f);
    EXPECT_EQ((*frames)[108].start(), 10.0f);
    EXPECT_EQ((*frames)[216].start(), 20.0f);
    EXPECT_EQ(frames->back().end(), 25.0f);
    EXPECT_TRUE(velmora::chord::ChordPosterior::validate(*frames));
}

TEST_F(ChordModelChunks, ASetFlagStopsBeforeTheFirstChunk) {
    AudioBuffer mix;
    mix.sample_rate = rate;
    mix.samples.assign(5 * rate, 0.25f);
    const auto cancel = velmora::CancelFlag::create();
    // Set before the call, so even a mix that fits in one chunk must return the cancel error and
    // no frames.
    cancel->cancel();
    const auto frames = velmora::harmony::chunked_posteriors(model, mix, *cancel);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error().detail, "Operation cancelled.");
}

}  // namespace
