/*
 * Round-trips and hand-built headers test `read_wav_header`. Small helpers assemble a file as a
 * string, either through `write_wav` or chunk by chunk, and `read_text` reads it back and flattens
 * the header or the error into one line. Both tests are tables of such files with the exact line
 * expected for each, so a change to a data offset, a length or an error text shows up as a string
 * difference.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/wav/wav_reader.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::wav {
namespace {

// `samples` counts values over all channels, not frames: 6 stereo samples at 16 bits are 3 frames
// and 12 data bytes.
std::string written(WavSampleFormat format, std::uint64_t channels, std::uint32_t rate, std::size_t samples) {
    const std::vector<float> values(samples, 0.25f);
    std::vector<std::byte> bytes;
    const auto ok = write_wav(std::make_unique<MemoryOutput>(bytes), WavSamples{values, channels, false, rate}, format,
                              std::nullopt);
    EXPECT_TRUE(ok) << message(ok.error());
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The size field holds the body without its pad byte: "INFOabc" is stored with size 7 but takes 8
// bytes after the chunk header.
std::string chunk(const std::string& id, const std::string& body) {
    return id + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The 16-byte body of a plain fmt chunk: integer PCM, stereo, 44,100 Hz, 16 bits.
std::string plain_fmt() {
    // The body starts after 12 bytes of RIFF header and 8 of chunk header. No samples are needed
    // for that.
    const std::string stereo16 = written(WavSampleFormat::Pcm16, 2, 44'100, 0);
    return stereo16.substr(20, 16);
}

// In RF64 the 32-bit sizes are all ones and the real data length is the second 64-bit field of
// ds64, low byte first. The samples start at 12 + 36 + 24 + 8 = 80.
std::string rf64_file(std::uint64_t wide_data, const std::string& samples) {
    std::string sizes(16, '\0');
    for (int i = 0; i < 8; ++i) sizes[8 + i] = static_cast<char>(wide_data >> (8 * i));
    return "RF64" + le32(0xFFFFFFFFu) + "WAVE" + chunk("ds64", sizes + std::string(12, '\0')) + chunk("fmt ", plain_fmt()) +
           "data" + le32(0xFFFFFFFFu) + samples;
}

std::string read_text(const std::string& bytes, RiffForms forms = RiffForms::RiffOrRf64) {
    std::istringstream in(bytes);
    const auto h = read_wav_header(in, forms);
    if (!h) return "error: " + h.error();
    return std::string(h->form == RiffForm::Rf64 ? "RF64" : "RIFF") + " format " + std::to_string(h->format) + " " +
           std::to_string(h->channels) + " ch " + std::to_string(h->sample_rate) + " Hz " + std::to_string(h->bits) +
           " bits, data at " + std::to_string(h->data_offset) + " of " + std::to_string(h->data_bytes);
}

TEST(WavReader, ReadsWhatTheWriterWritesAndWhatOthersAdd) {
    // The odd bodies make the padding count: 12 + 16 (LIST) + 24 (fmt) + 10 (JUNK) + 8 puts the
    // data at 70. The RIFF size of 0 must not stop the reader.
    const std::string junk_first = "RIFF" + le32(0) + "WAVE" + chunk("LIST", "INFOabc") + chunk("fmt ", plain_fmt()) +
                                   chunk("JUNK", "x") + "data" + le32(8) + std::string(8, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        std::string want;
    };
    // Extensible files must report the format from their subtype, 1 or 3, not the 0xFFFE tag. The
    // declared data length is reported even when fewer bytes follow, as in the RF64 row with 4
    // bytes present.
    const Case cases[] = {
        {"16-bit stereo", written(WavSampleFormat::Pcm16, 2, 44'100, 6), "RIFF format 1 2 ch 44100 Hz 16 bits, data at 44 of 12"},
        {"24-bit extensible", written(WavSampleFormat::Pcm24, 1, 48'000, 3), "RIFF format 1 1 ch 48000 Hz 24 bits, data at 68 of 9"},
        {"float extensible", written(WavSampleFormat::Float32, 2, 96'000, 4), "RIFF format 3 2 ch 96000 Hz 32 bits, data at 68 of 16"},
        {"odd chunks before and between", junk_first, "RIFF format 1 2 ch 44100 Hz 16 bits, data at 70 of 8"},
        {"RF64 length from ds64", rf64_file(5'000'000'000, std::string(4, '\0')),
         "RF64 format 1 2 ch 44100 Hz 16 bits, data at 80 of 5000000000"},
        {"length left open", written(WavSampleFormat::Pcm16, 2, 44'100, 2).replace(40, 4, le32(0xFFFFFFFFu)),
         "RIFF format 1 2 ch 44100 Hz 16 bits, data at 44 of 4294967295"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(c.bytes), c.want) << c.what;
    EXPECT_EQ(read_text(rf64_file(4, "abcd"), RiffForms::RiffOnly), "error: not a RIFF WAVE file");
}

TEST(WavReader, SaysWhatIsWrongWithAHeader) {
    const std::string head = "RIFF" + le32(0) + "WAVE";
    const std::string fmt = chunk("fmt ", plain_fmt());
    // This file is complete, so its expected error shows that the reader gives up its search after
    // a bounded number of chunks.
    std::string many = head;
    for (int i = 0; i < 64; ++i) many += chunk("JUNK", "ab");
    many += fmt + "data" + le32(0);
    // 18 bytes are enough for a plain fmt chunk but too few for the 40 of an extensible one, which
    // the tag 0xFFFE announces.
    std::string extensible_short = plain_fmt() + std::string(2, '\0');
    extensible_short.replace(0, 2, "\xFE\xFF");
    struct Case {
        const char* what;
        std::string bytes;
        std::string want;
    };
    // The cut head passes its length, 11, because the zero bytes would otherwise end the string
    // after "RIFF". A fmt size outside the accepted range is invalid, while an accepted size with
    // too few bytes behind it is truncated.
    const Case cases[] = {
        {"empty", "", "file is too short for a RIFF header"},
        {"cut head", std::string("RIFF\0\0\0\0WAV", 11), "file is too short for a RIFF header"},
        {"big-endian form", "RIFX" + le32(0) + "WAVE" + fmt, "not a RIFF WAVE file"},
        {"not a wave", "RIFF" + le32(0) + "AVI " + fmt, "not a RIFF WAVE file"},
        {"short fmt", head + chunk("fmt ", plain_fmt().substr(0, 14)), "invalid fmt chunk"},
        {"long fmt", head + chunk("fmt ", std::string(66, '\0')), "invalid fmt chunk"},
        {"cut fmt", head + "fmt " + le32(16) + plain_fmt().substr(0, 6), "truncated fmt chunk"},
        {"short extensible fmt", head + chunk("fmt ", extensible_short), "invalid extensible fmt chunk"},
        {"data first", head + "data" + le32(4) + "abcd" + fmt, "data chunk before fmt chunk"},
        {"cut before data", head + fmt, "no data chunk"},
        {"cut inside a chunk", head + fmt + "LIST" + le32(100) + "abc", "no data chunk"},
        {"64 chunks before the format", many, "no data chunk"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(c.bytes), "error: " + c.want) << c.what;
}

}  // namespace
}  // namespace velmora::wav
