// A wave file cut inside its samples (a copy or download broken off) still opens with what is
// there, and the document says that the file ended early; whole files made by sox and ffmpeg,
// and one whose length a writer to a pipe left open, say nothing.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "velmora/engine/job_bodies.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::engine {
namespace {

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The data chunk's length field set to all ones, as ffmpeg leaves it when writing to a pipe.
std::string with_open_length(std::string bytes) {
    const std::size_t data = bytes.find("data");
    if (data != std::string::npos && data + 8 <= bytes.size()) bytes.replace(data + 4, 4, std::string(4, '\xFF'));
    return bytes;
}

TEST(RecordingEndsEarly, CutFilesOpenShorterAndSaySo) {
    const velmora::testing::TempDir temp;
    // Two seconds of a tone from each maker.
    const std::filesystem::path sox = temp.file("sox.wav");
    const std::filesystem::path ffmpeg = temp.file("ffmpeg.wav");
    const std::filesystem::path rf64 = temp.file("rf64.wav");
    const auto by_sox = velmora::testing::run_tool(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", sox.string(), "synth", "2", "sine", "440"});
    const auto by_ffmpeg = velmora::testing::make_with_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2"}, ffmpeg);
    const auto by_ffmpeg_rf64 = velmora::testing::make_with_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-rf64", "always"}, rf64);
    if (by_sox.exit_code != 0 || by_ffmpeg.exit_code != 0 || by_ffmpeg_rf64.exit_code != 0)
        VELMORA_SKIP_UNLESS_CI("sox and ffmpeg: " << by_sox.output << by_ffmpeg.output << by_ffmpeg_rf64.output);

    struct Case {
        const char* name;
        std::filesystem::path made;
        double keep;  // the fraction of the file kept
        bool open_length;
        bool ends_early;
    };
    const Case cases[] = {
        {"sox whole", sox, 1.0, false, false},          {"sox cut", sox, 0.5, false, true},
        {"ffmpeg whole", ffmpeg, 1.0, false, false},    {"ffmpeg cut", ffmpeg, 0.5, false, true},
        {"ffmpeg rf64 whole", rf64, 1.0, false, false}, {"ffmpeg rf64 cut", rf64, 0.5, false, true},
        {"ffmpeg to a pipe", ffmpeg, 1.0, true, false}, {"ffmpeg to a pipe, cut", ffmpeg, 0.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = file_bytes(c.made);
        if (c.open_length) bytes = with_open_length(std::move(bytes));
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.keep));
        const std::filesystem::path path = temp.file("take.wav");
        put_bytes(path, bytes);
        const auto doc = jobs::open_file(path, "wav");
        ASSERT_TRUE(doc.has_value()) << doc.error().detail;
        EXPECT_EQ(doc->recording_ends_early, c.ends_early);
        // What is there is opened: about one second of a cut file, two of a whole one.
        ASSERT_TRUE(doc->recordings.original.has_value());
        const double seconds = doc->recordings.original->duration_seconds().second;
        EXPECT_NEAR(seconds, 2.0 * c.keep, 0.05);
    }
}

TEST(RecordingEndsEarly, OtherDocumentsNeverSaySo) {
    const velmora::testing::TempDir temp;
    // A file whose header is cut before its data chunk fails as before.
    put_bytes(temp.file("head.wav"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    EXPECT_FALSE(jobs::open_file(temp.file("head.wav"), "wav").has_value());
    // A cut file of another container is not looked at.
    const auto flac = velmora::testing::make_with_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"}, temp.file("tone.flac"));
    if (flac.exit_code != 0) VELMORA_SKIP_UNLESS_CI("ffmpeg: " << flac.output);
    std::string bytes = file_bytes(temp.file("tone.flac"));
    bytes.resize(bytes.size() / 2);
    put_bytes(temp.file("cut.flac"), bytes);
    const auto doc = jobs::open_file(temp.file("cut.flac"), "flac");
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    EXPECT_FALSE(doc->recording_ends_early);
}

}  // namespace
}  // namespace velmora::engine
