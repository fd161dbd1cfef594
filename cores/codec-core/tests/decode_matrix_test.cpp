/*
 * Checks that audio encoded by ffmpeg in many containers and codecs comes back with the right
 * rate, channel count, length and content. Each case generates a known tone per channel, writes it
 * as raw 16-bit samples, lets ffmpeg encode that file and decodes the result. Lossless cases are
 * compared sample by sample. Lossy cases are compared through a sine fit, which tolerates a shift
 * in time but not a wrong tone or level. The cases share one temporary directory for the whole
 * suite.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::codec {
namespace {

using velmora::testing::make_with_ffmpeg;

// One row of the matrix. The codec arguments follow the raw input's arguments on the ffmpeg
// command line, and exact chooses between sample equality and the sine fit, so it may be set only
// where the codec keeps 16-bit samples unchanged.
struct MatrixCase {
    const char* name;
    const char* file;
    std::vector<std::string> codec_args;
    std::uint32_t rate;
    std::uint64_t channels;
    bool exact;
};

// A quarter second of 440 Hz on the left (or only) channel and 660 Hz on the right at a quarter
// of full scale, made here as 16-bit integers that are multiples of 256 so that every format,
// 8-bit ones included, holds them exactly; the encoder reads them as raw s16le.
constexpr double seconds = 0.25;
constexpr double amplitude = 0.25;
// Indexed by channel number, so a case can have one or two channels and no more.
constexpr double tones[] = {440.0, 660.0};

// Builds interleaved samples, frame by frame. The frame count is rounded to the nearest integer: a
// quarter second at 11025 Hz is 2756.25, so 2756 frames.
std::vector<std::int16_t> source_samples(std::uint32_t rate, std::uint64_t channels) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            const double x = amplitude * std::sin(2.0 * std::numbers::pi * tones[c] * static_cast<double>(i) / rate);
            // Rounding happens on the coarse scale first and the factor 256 comes after it, which
            // leaves the low byte zero. At the peak, 0.25 × 128 = 32 and 32 × 256 = 8192, a
            // quarter of 32768.
            s[i * channels + c] = static_cast<std::int16_t>(256 * std::lround(x * 128.0));
        }
    return s;
}

std::vector<std::string> raw_input(const std::filesystem::path& raw, std::uint32_t rate, std::uint64_t channels) {
    return {"-f", "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels), "-i", raw.string()};
}

// Least-squares fit of a sine of the known frequency (free amplitude and phase) to one channel
// over frames [from, from + n): the fitted amplitude and the residual's RMS.
struct SineFit {
    double amplitude = 0.0;
    double residual_rms = 0.0;
};

// Models the channel as a·cos(wt) + b·sin(wt) and solves the two normal equations for a and b.
// Leaving both free absorbs any phase, so an encoder delay does not disturb the result. The window
// must be non-empty and lie inside the decoded frames, since the samples are indexed without a
// check.
SineFit fit_sine(const std::vector<float>& samples, std::uint64_t channels, std::uint64_t channel, double hz,
                 std::uint32_t rate, std::size_t from, std::size_t n) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t i = from; i < from + n; ++i) {
        const double c = std::cos(w * static_cast<double>(i)), s = std::sin(w * static_cast<double>(i));
        const double x = samples[i * channels + channel];
        cc += c * c, ss += s * s, cs += c * s, xc += x * c, xs += x * s;
    }
    // The determinant of the 2×2 system divides both solutions. It stays well above zero when the
    // window spans many samples and the frequency lies between zero and half the rate.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double residual = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double fit = a * std::cos(w * static_cast<double>(i)) + b * std::sin(w * static_cast<double>(i));
        const double e = samples[i * channels + channel] - fit;
        residual += e * e;
    }
    // The phase drops out of the amplitude: a = 0.15 and b = 0.2 give 0.25.
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(n))};
}

class DecodeMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    // Created once for all parameters, so two cases with the same file name would overwrite each
    // other's files.
    static void SetUpTestSuite() { dir_ = new velmora::testing::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static velmora::testing::TempDir* dir_;
};

velmora::testing::TempDir* DecodeMatrix::dir_ = nullptr;

// Lossless formats give back the source samples exactly (each a multiple of 1/128 of full
// scale); lossy ones, past their encoder delay, fit each channel's own tone with a small residual.
// The tones differ between the channels, so a swap fails either way.
TEST_P(DecodeMatrix, ChannelsRateFramesAndSamples) {
    const MatrixCase& c = GetParam();
    const auto source = source_samples(c.rate, c.channels);
    const auto raw = dir_->file(std::string(c.file) + ".raw");
    {
        // The inner block ends the stream's lifetime, which flushes and closes the raw file before
        // ffmpeg reads it. The samples are written in memory order, which matches s16le on a
        // little-endian host.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size() * 2));
    }
    const auto path = dir_->file(c.file);
    std::vector<std::string> args = raw_input(raw, c.rate, c.channels);
    args.insert(args.end(), c.codec_args.begin(), c.codec_args.end());
    const auto made = make_with_ffmpeg(args, path);
    ASSERT_EQ(made.exit_code, 0) << made.output;

    auto decoded = decode_with_limits(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(decoded.has_value()) << message(decoded.error());
    EXPECT_EQ(decoded->sample_rate, c.rate);
    ASSERT_EQ(decoded->channels(), c.channels);
    EXPECT_FALSE(decoded->planar);
    EXPECT_EQ(decoded->samples.size() % c.channels, 0u);
    const std::uint64_t expected = source.size() / c.channels;
    const std::uint64_t frames = decoded->frames();
    if (c.exact) {
        ASSERT_EQ(frames, expected);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // Dividing a 16-bit integer by a power of two is exact in float, so plain equality is
            // a fair comparison.
            const float want = static_cast<float>(source[i]) / 32768.0f;
            // The counter rises on each mismatch, but only the first five are printed; a
            // completely wrong decode stays readable and the total is still checked below.
            if (decoded->samples[i] != want && differing++ < 5)
                ADD_FAILURE() << "sample " << i << ": " << decoded->samples[i] << ", expected " << want;
        }
        EXPECT_EQ(differing, 0u);
        return;
    }
    // Lossy codecs add their encoder delay and pad to whole packets (no gapless trimming).
    EXPECT_GE(frames + 64, expected);
    EXPECT_LE(frames, expected + 4096);
    // The fit reads from a quarter of the expected length up to at most three quarters, so this
    // must stop the test before a short result is indexed past its end. For 11025 expected frames
    // the window is 2756 to 8267, and at least 8268 frames are required.
    ASSERT_GE(frames, expected * 3 / 4);
    for (std::uint64_t ch = 0; ch < c.channels; ++ch) {
        // Starting a quarter of the way in skips the encoder's start-up. The amplitude may be off
        // by 0.025 and the residual may reach 0.0125; another channel's tone would fit with almost
        // no amplitude and leave a large residual.
        const auto fit = fit_sine(decoded->samples, c.channels, ch, tones[ch], c.rate, expected / 4, expected / 2);
        EXPECT_NEAR(fit.amplitude, amplitude, 0.1 * amplitude) << "channel " << ch;
        EXPECT_LT(fit.residual_rms, 0.05 * amplitude) << "channel " << ch;
    }
}

// The rates run from 8000 to 192000 Hz, both ends of the range that DecodeLimits::RECORDING
// accepts, so the boundaries themselves are decoded too.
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

// The name becomes part of the test's name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeMatrix, ::testing::ValuesIn(matrix_cases),
                         [](const ::testing::TestParamInfo<MatrixCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora::codec
