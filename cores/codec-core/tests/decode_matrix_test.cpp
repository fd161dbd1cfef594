#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::codec {
namespace {

using velmora::testing::make_with_ffmpeg;

struct MatrixCase {
    const char* name;
    const char* file;
    std::vector<std::string> codec_args;
    std::uint32_t rate;
    std::uint64_t channels;
    bool exact;
};

// A quarter second of a 440 Hz sine at the lavfi source's amplitude of 1/8.
constexpr double seconds = 0.25;

std::vector<std::string> sine_input(std::uint32_t rate, std::uint64_t channels) {
    return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=0.25",
            "-ac", std::to_string(channels)};
}

class DecodeMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    static void SetUpTestSuite() { dir_ = new velmora::testing::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static velmora::testing::TempDir* dir_;
};

velmora::testing::TempDir* DecodeMatrix::dir_ = nullptr;

TEST_P(DecodeMatrix, ChannelsRateFramesAndLevel) {
    const MatrixCase& c = GetParam();
    const auto path = dir_->file(c.file);
    std::vector<std::string> args = sine_input(c.rate, c.channels);
    args.insert(args.end(), c.codec_args.begin(), c.codec_args.end());
    const auto made = make_with_ffmpeg(args, path);
    ASSERT_EQ(made.exit_code, 0) << made.output;

    auto decoded = decode_with_limits(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(decoded.has_value()) << message(decoded.error());
    EXPECT_EQ(decoded->sample_rate, c.rate);
    EXPECT_EQ(decoded->channels(), c.channels);
    EXPECT_FALSE(decoded->planar);
    EXPECT_EQ(decoded->samples.size() % c.channels, 0u);
    const auto expected = static_cast<std::uint64_t>(std::llround(seconds * c.rate));
    const std::uint64_t frames = decoded->frames();
    if (c.exact) {
        EXPECT_EQ(frames, expected);
    } else {
        // Lossy codecs add their encoder delay and pad to whole packets (no gapless trimming).
        EXPECT_GE(frames + 64, expected);
        EXPECT_LE(frames, expected + 4096);
    }
    float peak = 0.0f;
    for (float x : decoded->samples) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.08f);   // 1/8, or 1/8 / sqrt(2) after the up-mix to stereo
    EXPECT_LT(peak, 0.16f);
}

const MatrixCase matrix_cases[] = {
    {"wav_s16", "s16.wav", {"-c:a", "pcm_s16le"}, 44100, 2, true},
    {"wav_s24", "s24.wav", {"-c:a", "pcm_s24le"}, 48000, 1, true},
    {"wav_s32", "s32.wav", {"-c:a", "pcm_s32le"}, 44100, 2, true},
    {"wav_f32", "f32.wav", {"-c:a", "pcm_f32le"}, 22050, 1, true},
    {"wav_f64", "f64.wav", {"-c:a", "pcm_f64le"}, 8000, 2, true},
    {"wav_u8", "u8.wav", {"-c:a", "pcm_u8"}, 11025, 1, true},
    {"wav_adpcm", "adpcm.wav", {"-c:a", "adpcm_ima_wav"}, 44100, 2, false},
    {"aiff", "s16.aiff", {"-c:a", "pcm_s16be"}, 44100, 2, true},
    {"aiff_s24", "s24.aif", {"-c:a", "pcm_s24be"}, 96000, 1, true},
    {"caf_pcm", "s16.caf", {"-c:a", "pcm_s16le"}, 44100, 2, true},
    {"caf_alac", "alac.caf", {"-c:a", "alac"}, 44100, 2, true},
    {"m4a_alac", "alac.m4a", {"-c:a", "alac"}, 48000, 1, true},
    {"flac", "a.flac", {"-c:a", "flac"}, 44100, 2, true},
    {"flac_24", "a24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 192000, 1, true},
    {"mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, false},
    {"mp3_mono", "m.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 22050, 1, false},
    {"mp2", "a.mp2", {"-c:a", "mp2"}, 48000, 2, false},
    {"ogg_vorbis", "a.ogg", {"-c:a", "libvorbis"}, 44100, 2, false},
    {"m4a_aac", "a.m4a", {"-c:a", "aac", "-b:a", "128k"}, 44100, 2, false},
    {"adts_aac", "a.aac", {"-c:a", "aac", "-b:a", "96k"}, 48000, 2, false},
    {"mka_flac", "a.mka", {"-c:a", "flac"}, 44100, 2, true},
    {"mkv_pcm", "pcm.mkv", {"-c:a", "pcm_s16le"}, 32000, 1, true},
    {"webm_vorbis", "a.webm", {"-c:a", "libvorbis"}, 48000, 2, false},
    {"ogg_flac", "flac.oga", {"-c:a", "flac"}, 44100, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, DecodeMatrix, ::testing::ValuesIn(matrix_cases),
                         [](const ::testing::TestParamInfo<MatrixCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora::codec
