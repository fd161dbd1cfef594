// The stem file set: the separator's list checked, sorted and re-read from disk.

#include <fstream>

#include <gtest/gtest.h>

#include "support/stem_test_support.hpp"
#include "velmora/demix/separator.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::demix {
namespace {

namespace fs = std::filesystem;

// The order matters, because the index is both the stem's place in a sorted set and its place in
// the counts of an error text. It also sets the confidence given by six(): piano at index 5 gets
// 0.5.
const char* const canonical[] = {"drums", "bass", "other", "vocals", "guitar", "piano"};

class StemFiles : public testing::TempDirTest {
public:
    // A WAV file of `frames` stereo frames at 44,100 Hz.
    fs::path wav(const std::string& name, std::uint64_t frames, wav::WavSampleFormat format = wav::WavSampleFormat::Pcm16,
                 std::uint32_t rate = 44'100, std::uint64_t channels = 2) {
        // The path depends on the name alone, so a second call with the same name replaces the
        // first file. Tests below use that to swap a file behind an existing list or set.
        const fs::path path = temp.file(name + ".wav");
        std::vector<float> samples(frames * channels);
        // A sine at half amplitude stays within -0.5 to 0.5, so every sample is finite and fits
        // 16-bit PCM without clipping.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        auto output = wav::FileOutput::create(path);
        EXPECT_TRUE(output);
        EXPECT_TRUE(wav::write_wav(std::move(*output), {samples, channels, false, rate}, format, std::nullopt));
        return path;
    }

    // Writes six matching files in canonical order with confidences 0.0 to 0.5. A second call
    // writes all six again, which also restores a file that a test removed or replaced.
    std::vector<StemFile> six(std::uint64_t frames) {
        std::vector<StemFile> files;
        for (std::size_t s = 0; s < 6; ++s) {
            files.push_back({wav(canonical[s], frames), StemKind::from_name(canonical[s]), 0.1f * static_cast<float>(s)});
        }
        return files;
    }
};

// Folds success and failure into one string, so a single comparison checks both the outcome and
// the exact wording.
std::string failure(const std::expected<StemFileSet, SeparationError>& set) { return set ? "ok" : message(set.error()); }

TEST_F(StemFiles, SortsIntoTheModelsOrderAndReadsTheCommonLength) {
    auto files = six(1000);
    std::vector<StemFile> shuffled{files[5], files[3], files[0], files[1], files[4], files[2]};  // piano, vocals, …
    auto set = StemFileSet::from_outputs(std::move(shuffled));
    ASSERT_TRUE(set) << failure(set);
    EXPECT_EQ(set->frames, 1000u);
    for (std::size_t s = 0; s < 6; ++s) {
        EXPECT_EQ(set->files[s].kind, StemKind::from_name(canonical[s]));
        // The path has to travel with its kind; sorting the kinds alone would pair a stem with
        // another stem's audio.
        EXPECT_EQ(set->files[s].path, files[s].path);
    }
    auto piano = universal::decode_stem(*set, StemKind::Piano);
    ASSERT_TRUE(piano) << message(piano.error());
    EXPECT_EQ(piano->audio.layout, pcm::ChannelLayout::stereo());
    EXPECT_EQ(piano->audio.sample_rate, 44'100u);
    // 1000 frames of two interleaved channels give 2000 samples.
    EXPECT_EQ(piano->audio.samples.size(), 2000u);
    // Piano has index 5, so six() gave it 0.1 * 5 = 0.5, and the value survives both the sort and
    // the decoding.
    EXPECT_FLOAT_EQ(*piano->confidence, 0.5f);
}

TEST_F(StemFiles, RefusesListsThatAreNotTheSixStems) {
    auto files = six(10);
    auto twice = files;
    // The list still has six entries, so its length alone would not reveal the fault: drums now
    // counts 0 and piano 2.
    twice[0] = twice[5];
    EXPECT_EQ(failure(StemFileSet::from_outputs(twice)),
              "inference failed: universal separator must return each of six stems exactly once; "
              "counts=[0, 1, 1, 1, 1, 2]");
    auto fewer = files;
    fewer.pop_back();
    EXPECT_EQ(failure(StemFileSet::from_outputs(fewer)),
              "inference failed: universal separator must return each of six stems exactly once; "
              "counts=[1, 1, 1, 1, 1, 0]");
    auto odd = files;
    // Other is now missing too, yet the expected text names the unexpected kind, so that check
    // wins over the counts.
    odd[2].kind = StemKind::Accompaniment;
    EXPECT_EQ(failure(StemFileSet::from_outputs(odd)),
              "inference failed: universal separator returned unexpected stem Accompaniment");
    odd[2].kind = StemKind::custom("strings");
    EXPECT_EQ(failure(StemFileSet::from_outputs(odd)),
              "inference failed: universal separator returned unexpected stem Custom(\"strings\")");
    auto gone = files;
    // The list is a copy but the files are shared, so this also breaks `files`. The next check
    // therefore starts from a new six(10).
    fs::remove(gone[3].path);
    EXPECT_EQ(failure(StemFileSet::from_outputs(gone)),
              "inference failed: universal Vocals stem file was not written: " + gone[3].path.string());
    auto loud = six(10);
    loud[4].confidence = 1.5f;
    EXPECT_EQ(failure(StemFileSet::from_outputs(loud)), "inference failed: universal Guitar stem file has invalid confidence");
    // NaN compares false with everything, so a test that only rejects values below 0 or above 1
    // would let it through.
    loud[4].confidence = std::nanf("");
    EXPECT_EQ(failure(StemFileSet::from_outputs(loud)), "inference failed: universal Guitar stem file has invalid confidence");
    // Confidence is optional: absent is accepted, while present but out of range is not.
    loud[4].confidence.reset();
    EXPECT_EQ(failure(StemFileSet::from_outputs(loud)), "ok");
}

TEST_F(StemFiles, RefusesHeadersThatDoNotMatch) {
    struct Case {
        const char* what;
        std::size_t stem;
        // A plain function pointer holds only lambdas without captures, so the fixture is passed
        // in as an argument.
        fs::path (*make)(StemFiles&);
    };
    // Each entry departs from 100 frames of 16-bit stereo at 44,100 Hz in one respect. The mono
    // file has 200 frames, so its 400 data bytes equal those of 100 stereo frames and the byte
    // count cannot give it away.
    const std::vector<Case> cases{
        {"one frame shorter", 2, [](StemFiles& t) { return t.wav("other", 99); }},
        {"24-bit", 4, [](StemFiles& t) { return t.wav("guitar", 100, wav::WavSampleFormat::Pcm24); }},
        {"float", 0, [](StemFiles& t) { return t.wav("drums", 100, wav::WavSampleFormat::Float32); }},
        {"48 kHz", 1, [](StemFiles& t) { return t.wav("bass", 100, wav::WavSampleFormat::Pcm16, 48'000); }},
        {"mono", 3, [](StemFiles& t) { return t.wav("vocals", 200, wav::WavSampleFormat::Pcm16, 44'100, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewrites all six files, so the bad file of the previous case does not carry over.
        auto files = six(100);
        // This must come after six(100), which writes to the same path and would otherwise
        // overwrite the odd file.
        files[c.stem].path = c.make(*this);
        EXPECT_EQ(failure(StemFileSet::from_outputs(files)),
                  "decode failed: universal " + to_string(files[c.stem].kind) +
                      " stem WAV has an invalid or mismatched header: " + files[c.stem].path.string());
    }
    // No whole frame in the first file.
    auto empty = six(0);
    EXPECT_NE(failure(StemFileSet::from_outputs(empty)).find("Drums stem WAV has an invalid"), std::string::npos);

    auto broken = six(100);
    // Leaves 16 bytes with the RIFF and WAVE tags but no format or data chunk, so the header
    // cannot be parsed at all.
    std::ofstream(broken[1].path, std::ios::trunc) << "RIFF....WAVEjunk";
    EXPECT_EQ(StemFileSet::from_outputs(broken).error().code, SeparationErrorCode::Decode);
}

TEST_F(StemFiles, LoadingAStemRereadsItFromDisk) {
    auto set = StemFileSet::from_outputs(six(100));
    ASSERT_TRUE(set) << failure(set);
    // Both are valid kinds that a set never holds, so the lookup fails before any file is opened.
    for (const StemKind& kind : {StemKind(StemKind::Accompaniment), StemKind::custom("strings")}) {
        auto missing = universal::decode_stem(*set, kind);
        ASSERT_FALSE(missing);
        EXPECT_EQ(message(missing.error()), "invalid input: universal " + to_string(kind) + " stem file is unavailable");
    }
    // Replaced after the set was built by a longer file.
    wav("bass", 150);
    // The set still says 100 frames while the file now has 150. Decoding compares the two again,
    // so a file changed after the check is not passed on with the wrong length.
    auto bass = universal::decode_stem(*set, StemKind::Bass);
    ASSERT_FALSE(bass);
    EXPECT_EQ(message(bass.error()), "decode failed: universal Bass stem file failed audio-shape/finite validation");
    // Removed: the decoder's own failure.
    fs::remove(set->files[0].path);
    // Only the failure is checked here, because its text comes from the decoder and not from the
    // set.
    EXPECT_FALSE(universal::decode_stem(*set, StemKind::Drums));
}

}  // namespace
}  // namespace velmora::demix
