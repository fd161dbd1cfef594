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
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050:duration=0.3", "-ac", "2"};
        args.insert(args.end(), codec.begin(), codec.end());
        const auto made = velmora::testing::make_with_ffmpeg(args, temp.file(name));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const std::vector<std::uint8_t> bytes = test::read_bytes(temp.file(name));
        ASSERT_GT(bytes.size(), 200u);
        const auto whole = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(whole.has_value()) << message(whole.error());
        const std::size_t steps = 40;
        std::size_t failures = 0;
        for (std::size_t k = 0; k < steps; ++k) {
            const std::size_t offset = bytes.size() * k / steps;
            auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            auto r = decode_source(std::move(cut), DecodeLimits::RECORDING);
            if (!r) ++failures;
            else EXPECT_LE(r->samples.size(), whole->samples.size() + 8192);
            auto bad = bytes;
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
    for (const auto& [name, codec] : std::vector<std::pair<const char*, const char*>>{{"mid.mp3", "libmp3lame"},
                                                                                      {"mid.flac", "flac"}}) {
        SCOPED_TRACE(name);
        const auto made = velmora::testing::make_with_ffmpeg(
            {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", codec}, temp.file(name));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        std::vector<std::uint8_t> bytes = test::read_bytes(temp.file(name));
        const auto whole = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(whole.has_value());
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 800; ++i) bytes[i] ^= 0x5a;
        const auto damaged = decode_source(bytes, DecodeLimits::RECORDING);
        ASSERT_TRUE(damaged.has_value()) << message(damaged.error());
        EXPECT_LT(damaged->frames(), whole->frames());
        EXPECT_GT(damaged->frames(), whole->frames() / 2);
    }
}

}  // namespace
}  // namespace velmora::codec
