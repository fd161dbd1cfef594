// The files the writer makes, read back by libsndfile and described by `sox --i`.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::wav {
namespace {

using velmora::testing::TempDirTest;

// Interleaved sines with a peak of 0.6, far enough from full scale that no integer format clamps
// them. Channel c runs at c + 1 times the base frequency, so swapped or mixed channels would show
// up in the comparison.
std::vector<float> test_tone(std::size_t frames, std::size_t channels) {
    std::vector<float> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            v[i * channels + c] = static_cast<float>(0.6 * std::sin(0.03 * static_cast<double>(i) * static_cast<double>(c + 1)));
        }
    }
    return v;
}

// One form to write, with what each reader should report for it: libsndfile's format code, and the
// precision and encoding texts that sox prints.
struct FileCase {
    WavSampleFormat format;
    std::uint64_t channels;
    std::uint32_t rate;
    int sndfile_format;
    const char* sox_precision;
    const char* sox_encoding;
};

class WavFileReadback : public TempDirTest {};

// Writes the same tone in each form without dither, then checks the header fields and the samples
// through libsndfile and the description through sox. The 24-bit and float cases expect
// SF_FORMAT_WAVEX because their header is the extensible one.
TEST_F(WavFileReadback, LibsndfileAndSoxReadEveryForm) {
    const FileCase cases[] = {
        {WavSampleFormat::Pcm16, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "16-bit", "16-bit Signed Integer PCM"},
        {WavSampleFormat::Pcm16, 2, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "16-bit", "16-bit Signed Integer PCM"},
        {WavSampleFormat::Pcm24, 2, 48000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "24-bit", "24-bit Signed Integer PCM"},
        {WavSampleFormat::Float32, 1, 96000, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, "25-bit", "32-bit Floating Point PCM"},
        {WavSampleFormat::Float32, 2, 44100, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, "25-bit", "32-bit Floating Point PCM"},
    };
    const std::size_t frames = 5000;
    int n = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << n);
        // The number goes up only after the trace above has used it, so the trace and the file
        // name agree.
        const std::filesystem::path path = temp.file("case" + std::to_string(n++) + ".wav");
        const std::vector<float> samples = test_tone(frames, c.channels);
        auto out = FileOutput::create(path);
        ASSERT_TRUE(out);
        auto w = write_wav(std::move(*out), WavSamples{samples, c.channels, false, c.rate}, c.format, std::nullopt);
        ASSERT_TRUE(w) << message(w.error());

        // libsndfile wants the format field zero when it opens a file for reading.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, c.sndfile_format);
        EXPECT_EQ(info.channels, static_cast<int>(c.channels));
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
        std::vector<float> back(frames * c.channels);
        // Counts frames, not samples: a stereo case returns 5000 and fills 10000 floats.
        EXPECT_EQ(sf_readf_float(f, back.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
        sf_close(f);
        // The size of one integer step on the scale of -1 to 1. Zero marks the float case, which
        // is compared exactly.
        const double step = c.format == WavSampleFormat::Pcm16 ? 1.0 / 32768 : c.format == WavSampleFormat::Pcm24 ? 1.0 / 8388608 : 0.0;
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (step == 0.0) {
                ASSERT_EQ(back[i], samples[i]) << i;   // Float32 comes back bit for bit
            } else {
                // Rounding to the nearest integer is off by half a step at most, about 0.0000153
                // at 16 bits; the small extra term allows for floating-point error in the
                // comparison.
                ASSERT_NEAR(back[i], samples[i], step * 0.5 + 1e-9) << i;
            }
        }

        // By now the libsndfile checks of this case have run, so a missing sox drops only the
        // second half. Under CI that counts as a failure, but the remaining cases still run.
        if (!velmora::testing::tool_available("sox")) {
            if (velmora::testing::under_ci()) ADD_FAILURE() << "set-up missing under CI: sox";
            continue;
        }
        const auto sox = velmora::testing::run_tool({"sox", "--i", path.string()});
        ASSERT_EQ(sox.exit_code, 0) << sox.output;
        EXPECT_NE(sox.output.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << sox.output;
        EXPECT_NE(sox.output.find("Sample Rate    : " + std::to_string(c.rate)), std::string::npos) << sox.output;
        EXPECT_NE(sox.output.find(std::string("Precision      : ") + c.sox_precision), std::string::npos) << sox.output;
        EXPECT_NE(sox.output.find(std::string("Sample Encoding: ") + c.sox_encoding), std::string::npos) << sox.output;
        EXPECT_NE(sox.output.find(std::to_string(frames) + " samples"), std::string::npos) << sox.output;
    }
}

TEST_F(WavFileReadback, FailedWriteOfTheDeviceIsAnIoError) {
    // This Linux device opens normally and fails each write with ENOSPC, so the error already
    // arises when start writes the 68-byte header.
    auto out = FileOutput::create("/dev/full");
    if (!out) {
        VELMORA_SKIP_UNLESS_CI("/dev/full");
    }
    const std::vector<float> samples(100, 0.1f);
    auto w = write_wav(std::move(*out), WavSamples{samples, 1, false, 44100}, WavSampleFormat::Float32, std::nullopt);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, WavErrorCode::Io);
    EXPECT_EQ(message(w.error()), "io error: No space left on device");
}

// The finite check runs before the header is written, so a refusal leaves the file that create
// made in place with no bytes in it.
TEST_F(WavFileReadback, RefusedBufferLeavesTheFileEmpty) {
    const std::filesystem::path path = temp.file("refused.wav");
    auto out = FileOutput::create(path);
    ASSERT_TRUE(out);
    const std::vector<float> nan = {std::nanf("")};
    ASSERT_FALSE(write_wav(std::move(*out), WavSamples{nan, 1, false, 44100}, WavSampleFormat::Pcm16, std::nullopt));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace velmora::wav
