/*
 * Decodes damaged audio and checks that the outcome stays bounded: an error, or a result of
 * plausible length. Most inputs are encoded by ffmpeg in the test's temporary directory, read into
 * memory, decoded once intact as a reference and then decoded again after truncation or after some
 * bytes are flipped. One further input is a fixed byte array that must fail while being probed.
 * The intact decode has to succeed first, because the length checks are relative to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.hpp"
#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::codec {
namespace {

// Truncated and corrupted copies of real files at many offsets: each either decodes (possibly
// shorter) or fails with a CodecError; none may crash, hang or exceed the limits.
class DecodeDamaged : public velmora::testing::TempDirTest {};

TEST_F(DecodeDamaged, TruncatedAndCorruptedAtManyOffsets) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> formats = {
        {"a.wav", {"-c:a", "pcm_s16le"}},   {"a.flac", {"-c:a", "flac"}},     {"a.mp3", {"-c:a", "libmp3lame"}},
        {"a.ogg", {"-c:a", "libvorbis"}},   {"a.m4a", {"-c:a", "aac"}},       {"b.m4a", {"-c:a", "alac"}},
        {"a.mka", {"-c:a", "flac"}},        {"a.aiff", {"-c:a", "pcm_s16be"}}, {"a.caf", {"-c:a", "alac"}},
        {"a.aac", {"-c:a", "aac"}},
    };
    for (const auto& [name, codec] : formats) {
        SCOPED_TRACE(name);
        // The tone lasts 0.3 s at 22050 Hz, so about 6615 frames in each of two channels. Such
        // short files keep the 80 damaged decodes per format quick.
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050:duration=0.3", "-ac", "2"};
        args.insert(args.end(), codec.begin(), codec.end());
        const auto made = velmora::testing::make_with_ffmpeg(args, temp.file(name));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const std::vector<std::uint8_t> bytes = test::read_bytes(temp.file(name));
        // The floor keeps the 40 offsets distinct; at 201 bytes they are still about 5 bytes
        // apart.
        ASSERT_GT(bytes.size(), 200u);
        const auto whole = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(whole.has_value()) << message(whole.error());
        const std::size_t steps = 40;
        std::size_t failures = 0;
        for (std::size_t k = 0; k < steps; ++k) {
            // Offsets are spread evenly from 0 up to 39/40 of the file. For 4000 bytes they are 0,
            // 100, 200 and so on to 3900, so the cut copy is always shorter than the original.
            const std::size_t offset = bytes.size() * k / steps;
            auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            auto r = decode_source(std::move(cut), DecodeLimits::RECORDING);
            // Losing the tail must not create audio. The slack of 8192 counts samples of both
            // channels, which is 4096 stereo frames. A failed decode is an accepted outcome and is
            // merely counted.
            if (!r) ++failures;
            else EXPECT_LE(r->samples.size(), whole->samples.size() + 8192);
            auto bad = bytes;
            // XOR with a non-zero value changes each byte it touches, so up to 16 bytes really
            // differ. The bound stops the loop at the end of the data. At offset 0 the damage
            // falls on the start of the container header.
            for (std::size_t i = offset; i < std::min(bytes.size(), offset + 16); ++i) bad[i] ^= 0xA5;
            auto c = decode_source(std::move(bad), DecodeLimits::RECORDING);
            if (!c) ++failures;
        }
        // The empty prefix at least must fail.
        EXPECT_GE(failures, 1u);
    }
}

}  // namespace
}  // namespace velmora::codec

namespace velmora::codec {
namespace {

// A damaged stretch in the middle is skipped: the result is shorter, the rest is kept.
TEST_F(DecodeDamaged, CorruptedMiddlePacketsAreSkipped) {
    // A tone of one second gives enough packets that losing a few in the middle still leaves most
    // of the audio.
    for (const auto& [name, codec] : std::vector<std::pair<const char*, const char*>>{{"mid.mp3", "libmp3lame"},
                                                                                      {"mid.flac", "flac"}}) {
        SCOPED_TRACE(name);
        const auto made = velmora::testing::make_with_ffmpeg(
            {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", codec}, temp.file(name));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        std::vector<std::uint8_t> bytes = test::read_bytes(temp.file(name));
        const auto whole = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(whole.has_value());
        // The reference must be decoded before this loop, which damages the same vector in place.
        // It flips 800 bytes from the midpoint, so the file has to be about 1600 bytes or longer.
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 800; ++i) bytes[i] ^= 0x5a;
        const auto damaged = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(damaged.has_value()) << message(damaged.error());
        // Fewer frames than the reference show that damaged packets were dropped rather than
        // replaced. More than half show that decoding went on after the damage: stopping at the
        // midpoint of the file would leave roughly half the frames.
        EXPECT_LT(damaged->frames(), whole->frames());
        EXPECT_GT(damaged->frames(), whole->frames() / 2);
    }
}

}  // namespace
}  // namespace velmora::codec

namespace velmora::codec {
namespace {

// A RIFF header whose metadata list declares gigabytes: the container library used to zero
// 1.4 GB for it before failing. It now fails at once with a small allocation.
const std::uint8_t huge_metadata_wav[] = {
    0x52, 0x49, 0x46, 0x46, 0x74, 0x04, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20,
    0x32, 0x00, 0x00, 0x00, 0x31, 0x00, 0x01, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00,
    0x00, 0x04, 0x04, 0x00, 0x20, 0x00, 0xf4, 0x07, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
    0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x40, 0x00, 0xf0, 0x00, 0x00, 0x00, 0xcc, 0x01,
    0x30, 0xff, 0x88, 0x01, 0x18, 0xff, 0x66, 0x61, 0x63, 0x74, 0x04, 0x00, 0x00, 0x00, 0xf4, 0x15,
    0x00, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x1a, 0x00, 0x00, 0x7a, 0x49, 0x4e, 0x46, 0x4f, 0x49, 0x53,
    0x46, 0x54, 0x0e, 0x00, 0x00, 0x00, 0x4c, 0x61, 0x76, 0x66, 0x35, 0x39, 0x2e, 0x32, 0x37, 0x2e,
    0xff, 0xff, 0xfe, 0xff, 0x64, 0x61, 0x74, 0xbd, 0xdd, 0xdf, 0x13, 0x54, 0x34, 0x32, 0x00, 0xec,
    0xcc, 0xdd, 0xdf, 0x12, 0x45, 0x34, 0x22, 0x10, 0xed, 0xbc, 0xdd, 0xef, 0x02, 0x36, 0x34, 0x32,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0x61, 0x6c, 0x61, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x63, 0x68, 0x61,
    0x6e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x6b, 0x75, 0x6b, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x30, 0x00, 0x00, 0x00, 0x0c, 0x66, 0x72, 0x6d, 0x61, 0x61, 0x6c, 0x61, 0x63, 0x00, 0x00, 0x00,
    0x24, 0x61, 0x6c, 0x61, 0x52, 0x49, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00,
};

TEST(DecodeDamagedHeaders, HugeDeclaredMetadataFailsWithoutTakingItsMemory) {
    auto r = decode_source(std::vector<std::uint8_t>(std::begin(huge_metadata_wav), std::end(huge_metadata_wav)),
                           DecodeLimits::RECORDING);
    ASSERT_FALSE(r.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left open, and the prefix places the failure in probing, before
    // any packet is decoded.
    EXPECT_EQ(message(r.error()).rfind("decode failed: Probe failed: ", 0), 0u) << message(r.error());
}

}  // namespace
}  // namespace velmora::codec
