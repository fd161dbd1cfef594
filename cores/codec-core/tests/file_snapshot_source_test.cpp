/*
 * Checks that a file source opened for decoding keeps to the length the file had at opening, even
 * when the file grows afterwards. The tests write a file into a temporary folder, open the source,
 * append bytes in some cases, and then read, seek or decode through it. Opening has to come before
 * the append, because that order makes the snapshot length differ from the length on disk. A last
 * table covers how a path's extension becomes a hint.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "fixtures.hpp"
#include "src/audio/decode/default_track.hpp"
#include "src/audio/decode/source.hpp"
#include "velmora/codec/decode.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::codec::decode {
namespace {

class FileSnapshotSourceTest : public velmora::testing::TempDirTest {};

TEST_F(FileSnapshotSourceTest, ReadsStopAtTheInspectedLength) {
    const auto path = temp.file("grow.bin");
    test::write_bytes(path, std::vector<std::uint8_t>(100, 1));
    auto source = FileSnapshotSource::open(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(source.has_value());
    {
        // The inner scope closes the stream, so the 50 extra bytes reach the file before the first
        // read.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(50, 'x');
    }
    EXPECT_EQ(source->byte_length(), 100u);
    // Larger than the grown file's 150 bytes, so an unbounded read would show up as a total above
    // 100.
    std::vector<std::uint8_t> buf(256);
    std::size_t total = 0;
    for (;;) {
        auto n = source->read(buf);
        ASSERT_TRUE(n.has_value());
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(*source->read(std::span<std::uint8_t>()), 0u);
}

TEST_F(FileSnapshotSourceTest, SeekTable) {
    const auto path = temp.file("seek.bin");
    test::write_bytes(path, std::vector<std::uint8_t>(100, 2));
    auto source = FileSnapshotSource::open(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(source.has_value());
    struct Case {
        SeekFrom from;
        std::int64_t offset;
        std::int64_t expected;   // -1: refused
    };
    // The rows share one source and run in order, since Current counts from where the last
    // accepted seek stopped: 40, then 40 + 10 = 50, then 50 - 50 = 0, and one step back from there
    // is refused. Position 100, the end itself, is accepted.
    const Case cases[] = {
        {SeekFrom::Start, 0, 0},     {SeekFrom::Start, 100, 100}, {SeekFrom::Start, 101, -1},
        {SeekFrom::Start, -1, -1},   {SeekFrom::End, 0, 100},     {SeekFrom::End, -100, 0},
        {SeekFrom::End, 1, -1},      {SeekFrom::End, -101, -1},   {SeekFrom::Start, 40, 40},
        {SeekFrom::Current, 10, 50}, {SeekFrom::Current, -50, 0}, {SeekFrom::Current, -1, -1},
        {SeekFrom::End, INT64_MIN, -1}, {SeekFrom::Start, INT64_MAX, -1},
    };
    for (const Case& c : cases) {
        auto r = source->seek(c.from, c.offset);
        if (c.expected < 0) {
            ASSERT_FALSE(r.has_value()) << c.offset;
            EXPECT_EQ(r.error().text, "audio decoder attempted to seek outside the inspected file snapshot");
            EXPECT_EQ(r.error().kind, SourceError::Kind::InvalidInput);
        } else {
            ASSERT_TRUE(r.has_value()) << c.offset;
            EXPECT_EQ(*r, static_cast<std::uint64_t>(c.expected));
        }
    }
}

TEST_F(FileSnapshotSourceTest, GrownFileDecodesOnlyTheAudioPresentAtOpening) {
    // A WAV header without a size decodes to the end of data: the snapshot ends it.
    const auto path = temp.file("growing.wav");
    // The stated size is the largest for which the RIFF size, 36 more, still fits in 32 bits.
    test::write_bytes(path, test::wav_bytes(1, 1, 8000, 16, test::raw_of(std::vector<std::int16_t>(80, 100)), 0xFFFFFFFF - 36));
    auto source = FileSnapshotSource::open(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(source.has_value());
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(400, '\0');
    }
    const auto snapshot = decode_default_track(*source, "wav", DecodeLimits::RECORDING);
    ASSERT_TRUE(snapshot.has_value()) << message(snapshot.error());
    EXPECT_EQ(snapshot->frames(), 80u);
    // Opened afresh, the file has its new length.
    const auto grown = decode_with_limits(path, DecodeLimits::RECORDING);
    ASSERT_TRUE(grown.has_value());
    // The 400 zero bytes make 200 mono frames of 2 bytes: 80 + 200 = 280.
    EXPECT_EQ(grown->frames(), 280u);
}

TEST(ExtensionHint, Table) {
    EXPECT_EQ(extension_hint("a/b.flac"), "flac");
    EXPECT_EQ(extension_hint("a/b.tar.M4A"), "M4A");
    EXPECT_EQ(extension_hint("noext"), std::nullopt);
    EXPECT_EQ(extension_hint("dot."), std::nullopt);
    EXPECT_EQ(extension_hint("x.\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    // A hint must be well-formed UTF-8: FF occurs in no sequence, and the C3 in the next row lacks
    // its continuation byte.
    EXPECT_EQ(extension_hint("x.\xFF\xFE"), std::nullopt);
    EXPECT_EQ(extension_hint("x.a\xC3"), std::nullopt);
    EXPECT_EQ(extension_hint("x.\xED\xA0\x80"), std::nullopt) << "a surrogate is no text";
    // These three bytes would spell 'a' (0x61), which has a one-byte form.
    EXPECT_EQ(extension_hint("x.\xE0\x81\xA1"), std::nullopt) << "an overlong form is no text";
}

}  // namespace
}  // namespace velmora::codec::decode
