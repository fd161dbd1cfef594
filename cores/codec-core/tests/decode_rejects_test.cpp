/*
 * Pins down how decoding refuses input: which check fires, with which numbers and which text,
 * along with neighbouring inputs that must still decode. Inputs are hand-built WAV bytes or files
 * made by ffmpeg, and tables pair each one with limits and an expected message. Most limits are a
 * copy of DecodeLimits::RECORDING with one or two fields changed. The cases cover the limits
 * themselves, opening, probing, declared values and limits met between packets. The last tests
 * check conversion to float and the format of an empty result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::codec {
namespace {

using test::raw_of;
using test::wav_bytes;
using test::write_bytes;
using velmora::testing::make_with_ffmpeg;

// Maps success to a fixed string as well, so a decode that should have failed shows up as a
// readable text mismatch instead of an access to a missing error.
std::string error_text(const std::expected<pcm::AudioBuffer, CodecError>& r) {
    return r.has_value() ? std::string("(decoded)") : message(r.error());
}

// Takes the limits by value, so the shared preset is not altered. The change is a plain function
// pointer, which means the lambdas passed here cannot capture anything.
DecodeLimits with(DecodeLimits limits, void (*change)(DecodeLimits&)) {
    change(limits);
    return limits;
}

const std::string limits_text =
    "invalid input: audio decode limits must be non-zero and have an ordered sample-rate range";

TEST(DecodeLimitsCheck, InvalidLimitsFailBeforeTheFileIsOpened) {
    const std::vector<DecodeLimits> invalid = {
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_frames = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_encoded_bytes = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_channels = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_duration_seconds = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_samples = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.min_sample_rate = 0; }),
        with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.min_sample_rate = 48001, l.max_sample_rate = 48000; }),
    };
    // Each entry breaks one rule, and all share one message. The three bytes are not audio either,
    // so getting the limits text shows that the limits are checked before the data is probed.
    for (const DecodeLimits& l : invalid) {
        // The path does not exist: the limits are checked first.
        EXPECT_EQ(error_text(decode_with_limits("/nonexistent/velmora.wav", l)), limits_text);
        EXPECT_EQ(error_text(decode_source({1, 2, 3}, l)), limits_text);
    }
    // Equal minimum and maximum still count as an ordered range. The file below has exactly that
    // rate, so it must decode.
    const DecodeLimits single_rate = with(DecodeLimits::RECORDING, [](DecodeLimits& l) {
        l.min_sample_rate = 8000, l.max_sample_rate = 8000;
    });
    EXPECT_TRUE(single_rate.valid());
    auto one = decode_source(wav_bytes(1, 1, 8000, 16, raw_of(std::vector<std::int16_t>{1, 2})), single_rate);
    EXPECT_TRUE(one.has_value()) << error_text(one);
}

class DecodeRejects : public velmora::testing::TempDirTest {};

TEST_F(DecodeRejects, OpeningTable) {
    // A directory can be opened for reading, so it is the file type check after the open that has
    // to refuse it, whatever its extension.
    std::filesystem::create_directory(temp.file("folder.wav"));
    const auto wav = wav_bytes(1, 1, 8000, 16, raw_of(std::vector<std::int16_t>(100, 0)));
    write_bytes(temp.file("small.wav"), wav);
    // The two limits sit on either side of the 300-byte file made below: 299 refuses it and 300
    // admits it, since the limit is inclusive.
    const DecodeLimits just_below = with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_encoded_bytes = 299; });
    const DecodeLimits exact = with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_encoded_bytes = 300; });
    // Confirms the 44-byte header: 100 samples of 2 bytes add 200. The 128 samples of the next
    // file therefore make 44 + 256 = 300 bytes.
    ASSERT_EQ(wav.size(), 244u);
    write_bytes(temp.file("300.wav"), wav_bytes(1, 1, 8000, 16, raw_of(std::vector<std::int16_t>(128, 0))));

    EXPECT_EQ(error_text(decode_with_limits(temp.file("folder.wav"), DecodeLimits::RECORDING)),
              "invalid input: audio source '" + temp.file("folder.wav").string() + "' is not a regular file");
    EXPECT_EQ(error_text(decode_with_limits(temp.file("missing.wav"), DecodeLimits::RECORDING)),
              "io error: No such file or directory");
    EXPECT_EQ(error_text(decode_with_limits(temp.file("300.wav"), just_below)),
              "audio encoded byte count exceeds its limit (300 > 299)");
    EXPECT_TRUE(decode_with_limits(temp.file("300.wav"), exact).has_value());
    // The in-memory path must report the same text as the file path. The 300 zero bytes are no
    // audio file, so the size check has to come before probing.
    EXPECT_EQ(error_text(decode_source(std::vector<std::uint8_t>(300, 0), just_below)),
              "audio encoded byte count exceeds its limit (300 > 299)");
    EXPECT_TRUE(decode_unlimited(temp.file("small.wav")).has_value());
}

// Nothing opens the pipe for writing, so a blocking open for reading would wait forever and the
// test would hang rather than fail.
TEST_F(DecodeRejects, FifoIsNotARegularFileAndDoesNotBlock) {
    const auto fifo = temp.file("pipe.wav");
    ASSERT_EQ(velmora::testing::run_tool({"mkfifo", fifo.string()}).exit_code, 0);
    EXPECT_EQ(error_text(decode_with_limits(fifo, DecodeLimits::RECORDING)),
              "invalid input: audio source '" + fifo.string() + "' is not a regular file");
}

TEST_F(DecodeRejects, DeclaredTrackTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        DecodeLimits limits;
        std::string text;
    };
    // Frames are multiplied by channels because the sample vector is interleaved: 100 stereo
    // frames are 200 samples.
    const auto silence = [](std::uint16_t ch, std::uint32_t rate, std::size_t frames) {
        return wav_bytes(1, ch, rate, 16, raw_of(std::vector<std::int16_t>(frames * ch, 0)));
    };
    // In the limit rows a single check is exceeded, so the text identifies it. For the duration
    // row, 16000 frames at 8000 Hz are 2 s, and a limit of 1 s allows 8000 frames. For the sample
    // row, 100 frames × 2 channels = 200, above 150.
    const std::vector<Case> cases = {
        {"six channels", silence(6, 44100, 10), DecodeLimits::RECORDING,
         "audio decoded channel count exceeds its limit (6 > 2)"},
        {"4000 Hz", silence(1, 4000, 10), DecodeLimits::RECORDING,
         "invalid input: decoded sample rate 4000 Hz is outside 8000..=192000 Hz"},
        {"declared duration", silence(2, 8000, 16000),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_duration_seconds = 1; }),
         "audio decoded duration frame count exceeds its limit (16000 > 8000)"},
        {"declared frames", silence(1, 8000, 100),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_frames = 99; }),
         "audio decoded frame count exceeds its limit (100 > 99)"},
        {"declared samples", silence(2, 8000, 100),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_samples = 150; }),
         "audio decoded sample count exceeds its limit (200 > 150)"},
        {"not audio", std::vector<std::uint8_t>(4096, 0x5a), DecodeLimits::RECORDING, "decode failed: Probe failed: "},
        {"empty input", {}, DecodeLimits::RECORDING, "decode failed: Probe failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = error_text(decode_source(c.bytes, c.limits));
        // Compares only as many characters as the expected text has, because the two probe rows
        // fix just the start of the message. A shorter actual message still fails.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    }
}

// Fixtures made with ffmpeg: each fails in a named step with its own text.
TEST(DecodeDeclared, DataSizeBeyondTheFileGivesTheAudioPresent) {
    // The last argument declares a data size of almost 2 GB while 128 bytes follow. The 64 samples
    // over two channels make 32 frames, and those must be returned instead of an error.
    auto decoded = decode_source(wav_bytes(1, 2, 48000, 16, test::raw_of(std::vector<std::int16_t>(64, 7)), 0x7fff0000),
                                 DecodeLimits::RECORDING);
    ASSERT_TRUE(decoded.has_value()) << error_text(decoded);
    EXPECT_EQ(decoded->frames(), 32u);
}

TEST_F(DecodeRejects, ContainerAndCodecTable) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> args;
        DecodeLimits limits;
        std::string text;
    };
    const std::vector<std::string> sine = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2"};
    // Copies the shared input arguments before appending, so one row's codec options do not leak
    // into the next.
    auto with_sine = [&](std::vector<std::string> more) {
        std::vector<std::string> a = sine;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // The AAC rows rely on packets of 1024 mono frames. Seven packets give 7168 and the eighth
    // gives 8192, the first total above 8000; likewise 5 × 1024 = 5120 passes 5000 and 3 × 1024 =
    // 3072 passes 3000. With a limit of 1000 a single packet is already too large, and the message
    // names its capacity rather than the running frame count.
    const std::vector<Case> cases = {
        {"video only", "video.mkv", {"-f", "lavfi", "-i", "testsrc=duration=0.2:size=16x16:rate=5", "-c:v", "ffv1"},
         DecodeLimits::RECORDING, "decode failed: No default track"},
        {"unsupported codec", "ac3.mka", with_sine({"-ar", "48000", "-c:a", "ac3"}), DecodeLimits::RECORDING,
         "decode failed: Decoder creation failed: unsupported codec ac3"},
        {"unsupported container", "a.au", with_sine({"-c:a", "pcm_s16be"}), DecodeLimits::RECORDING,
         "decode failed: Probe failed: unsupported container au"},
        // No declared length in raw ADTS: the limit stops the decode at the first packet past it.
        {"duration while decoding", "a.aac", with_sine({"-c:a", "aac"}),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_duration_seconds = 1; }),
         "audio decoded duration frame count exceeds its limit (8192 > 8000)"},
        {"samples while decoding", "b.aac", with_sine({"-c:a", "aac"}),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_samples = 5000; }),
         "audio decoded sample count exceeds its limit (5120 > 5000)"},
        {"frames while decoding", "c.aac", with_sine({"-c:a", "aac"}),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_frames = 3000; }),
         "audio decoded frame count exceeds its limit (3072 > 3000)"},
        {"packet capacity", "d.aac", with_sine({"-c:a", "aac"}),
         with(DecodeLimits::RECORDING, [](DecodeLimits& l) { l.max_frames = 1000; }),
         "audio decoded packet frame capacity exceeds its limit (1024 > 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = make_with_ffmpeg(c.args, temp.file(c.file));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // Whole messages are compared here, so the codec and container names and both numbers are
        // part of what is checked.
        EXPECT_EQ(error_text(decode_with_limits(temp.file(c.file), c.limits)), c.text);
    }
}

// Playlists and concatenation lists name other files; they never reach a demuxer that opens them.
TEST_F(DecodeRejects, FilesThatNameOtherFilesAreRefused) {
    // The target is a valid WAV file that would decode by itself. If a list were followed, the
    // result would be audio and the prefix check below would fail.
    const auto target = temp.file("target.wav");
    write_bytes(target, wav_bytes(1, 1, 8000, 16, raw_of(std::vector<std::int16_t>(800, 1000))));
    // The last entry carries playlist text under a .wav name, so the refusal must not depend on
    // the extension.
    const std::vector<std::pair<const char*, std::string>> lists = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target.string() + "\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile '" + target.string() + "'\n"},
        {"list.m3u", "#EXTM3U\n" + target.string() + "\n"},
        {"list.wav", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + target.string() + "\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        write_bytes(temp.file(name), std::vector<std::uint8_t>(text.begin(), text.end()));
        const std::string err = error_text(decode_with_limits(temp.file(name), DecodeLimits::RECORDING));
        EXPECT_EQ(err.rfind("decode failed: Probe failed: ", 0), 0u) << err;
    }
}

// Two streams of different rates one after the other (a chained Ogg file, joined MP3 files).
TEST_F(DecodeRejects, StreamThatChangesRatePartWayFails) {
    for (const char* ext : {"ogg", "mp3"}) {
        SCOPED_TRACE(ext);
        const std::string codec = std::string(ext) == "ogg" ? "libvorbis" : "libmp3lame";
        std::vector<std::uint8_t> joined;
        // The 44100 Hz part comes first and sets the rate for the decode; the 22050 Hz part then
        // contradicts it. Both parts have the same channel count, so the rate alone causes the
        // failure.
        for (const char* rate : {"44100", "22050"}) {
            const auto part = temp.file(std::string(rate) + "." + ext);
            const auto made = make_with_ffmpeg(
                {"-f", "lavfi", "-i", std::string("sine=sample_rate=") + rate + ":duration=0.3", "-c:a", codec}, part);
            ASSERT_EQ(made.exit_code, 0) << made.output;
            const auto bytes = test::read_bytes(part);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const auto path = temp.file(std::string("joined.") + ext);
        write_bytes(path, joined);
        // The first part is intact, yet the whole decode must fail: audio gathered before the
        // change is not returned as a shorter result.
        EXPECT_EQ(error_text(decode_with_limits(path, DecodeLimits::RECORDING)),
                  "decode failed: decoded stream changed sample rate or channel count between packets");
    }
}

TEST_F(DecodeRejects, SeveralTracksYieldTheDefaultTrackOnly) {
    // The second track is marked as default and made stereo, while the first is mono and has that
    // mark removed. Picking simply the first track would therefore be noticed.
    const auto path = temp.file("two.mka");
    const auto made = make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5",
                                        "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=16000:duration=0.25",
                                        "-map", "0:a", "-map", "1:a", "-c:a", "pcm_s16le", "-ac:1", "2",
                                        "-disposition:a:0", "0", "-disposition:a:1", "default"},
                                       path);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto decoded = decode_with_limits(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(decoded.has_value()) << error_text(decoded);
    EXPECT_EQ(decoded->sample_rate, 16000u);
    EXPECT_EQ(decoded->channels(), 2u);
    // 16000 Hz × 0.25 s = 4000 frames, but the other track also has 8000 × 0.5 = 4000. The count
    // shows that the tracks were not joined; the rate and channel checks above tell which one was
    // taken.
    EXPECT_EQ(decoded->frames(), 4000u);
}

TEST(DecodeSamples, ConversionTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wav;
        std::vector<float> expected;
    };
    std::vector<std::uint8_t> s24;
    for (std::int32_t v : {-8388608, 0, 8388607, 4194304}) {
        const auto u = static_cast<std::uint32_t>(v);
        // Writes the low three bytes, lowest first, as 24-bit WAV data needs. 4194304 is 0x400000
        // and becomes 00 00 40; the unsigned cast keeps the two's-complement bits of the negative
        // value.
        for (int shift : {0, 8, 16}) s24.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Integers are divided by the magnitude of their most negative value, so -1.0 is reached but
    // +1.0 is not: 32767 gives 32767/32768. Unsigned 8-bit data is centred on 128 first, so 64
    // becomes -64/128 = -0.5. In float data NaN and both infinities become 0, while finite values
    // beyond full scale, such as 1.5 and -2.0, are kept unclipped.
    const std::vector<Case> cases = {
        {"u8", wav_bytes(1, 1, 8000, 8, {0, 128, 255, 64}), {-1.0f, 0.0f, 127.0f / 128.0f, -0.5f}},
        {"s16", wav_bytes(1, 2, 8000, 16, raw_of(std::vector<std::int16_t>{-32768, 0, 32767, 16384})),
         {-1.0f, 0.0f, 32767.0f / 32768.0f, 0.5f}},
        {"s24", wav_bytes(1, 1, 8000, 24, s24), {-1.0f, 0.0f, 8388607.0f / 8388608.0f, 0.5f}},
        {"s32", wav_bytes(1, 1, 8000, 32, raw_of(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 0, 1 << 30})),
         {-1.0f, 0.0f, 0.5f}},
        {"f32 with non-finite samples", wav_bytes(3, 2, 8000, 32, raw_of(std::vector<float>{0.25f, nan, -inf, 1.5f, inf, -0.75f})),
         {0.25f, 0.0f, 0.0f, 1.5f, 0.0f, -0.75f}},
        {"f64 narrowed", wav_bytes(3, 1, 8000, 64, raw_of(std::vector<double>{0.1, -2.0, std::nan("")})),
         {0.1f, -2.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_source(c.wav, DecodeLimits::RECORDING);
        ASSERT_TRUE(decoded.has_value()) << error_text(decoded);
        // Exact equality also proves the NaN replacement, since a NaN left in the result would
        // compare unequal to anything.
        EXPECT_EQ(decoded->samples, c.expected);
        EXPECT_EQ(decoded->sample_rate, 8000u);
    }
}

TEST(DecodeSamples, NoAudioPacketsGiveAnEmptyBufferWithTheDeclaredFormat) {
    // With no packets there is no decoded buffer to take the format from, so the rate and the mono
    // layout must come from what the header declares. An empty data chunk is a success, unlike
    // empty input, which fails in probing.
    auto decoded = decode_source(wav_bytes(1, 1, 22050, 16, {}), DecodeLimits::RECORDING);
    ASSERT_TRUE(decoded.has_value()) << error_text(decoded);
    EXPECT_TRUE(decoded->samples.empty());
    EXPECT_EQ(decoded->sample_rate, 22050u);
    EXPECT_EQ(decoded->layout, pcm::ChannelLayout::mono());
}

}  // namespace
}  // namespace velmora::codec
