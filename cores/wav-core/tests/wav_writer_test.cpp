/*
 * Checks the bytes that `write_wav` and `WavStreamWriter` produce, using outputs that live in
 * memory. The first tests compare headers and samples with literal bytes or read fields at fixed
 * offsets: samples start at 44 for 16-bit PCM and at 68 for the extensible formats. Later ones
 * compare whole files with each other, for dither seeds and for streaming against a single call.
 * The last groups cover failure: an output that runs out of room, input that is refused before a
 * byte is written, and the size limits of RIFF.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/pcm/dither.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::wav {
namespace {

// Without `result` the write is expected to succeed; with it the outcome goes to the caller
// unjudged. The bytes are returned in both cases, so a refusal can be checked for having written
// nothing.
std::vector<std::byte> write_to_memory(const WavSamples& samples, WavSampleFormat format,
                                       std::optional<std::uint64_t> seed = std::nullopt,
                                       std::expected<void, WavError>* result = nullptr) {
    std::vector<std::byte> bytes;
    auto r = write_wav(std::make_unique<MemoryOutput>(bytes), samples, format, seed);
    if (result != nullptr) {
        *result = r;
    } else {
        EXPECT_TRUE(r) << message(r.error());
    }
    return bytes;
}

std::vector<std::uint8_t> u8(const std::vector<std::byte>& b) {
    std::vector<std::uint8_t> out(b.size());
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

// No bounds check here or in `le16_at`, so callers assert the file size first. The top byte is
// widened to unsigned before the shift because as an int a value from 0x80 up would reach the sign
// bit.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Samples scale by 32768: 0.5 gives 16384 = 0x4000, stored as 00 40, and 1.0 would give 32768, one
// more than 16 bits can hold.
TEST(WavHeader, MonoPcm16HasThePlain44ByteHeader) {
    const std::vector<float> samples = {0.5f, -0.5f, 1.0f};
    const auto b = u8(write_to_memory(WavSamples{samples, 1, false, 44100}, WavSampleFormat::Pcm16));
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E',   // RIFF size = 6 + 36
        'f', 'm', 't', ' ', 16, 0, 0, 0,                        // format chunk of 16 bytes
        1, 0, 1, 0,                                             // integer PCM, one channel
        0x44, 0xAC, 0, 0,                                       // 44100 Hz
        0x88, 0x58, 0x01, 0,                                    // 88200 bytes per second
        2, 0, 16, 0,                                            // block align 2, 16 bits
        'd', 'a', 't', 'a', 6, 0, 0, 0,                         // 6 data bytes
        0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F,                     // 16384, −16384, 32767 (clamped)
    };
    EXPECT_EQ(b, expected);
}

TEST(WavHeader, StereoPcm24HasTheExtensible68ByteHeader) {
    const std::vector<float> samples = {0.5f, -1.0f, 0.0f, 1.0f};
    const auto b = u8(write_to_memory(WavSamples{samples, 2, false, 48000}, WavSampleFormat::Pcm24));
    // Four samples of 3 bytes follow the header. The test must stop here on a wrong size, since
    // the iterators below reach to byte 68.
    ASSERT_EQ(b.size(), 68u + 12u);
    const std::vector<std::uint8_t> expected_header = {
        'R', 'I', 'F', 'F', 72, 0, 0, 0, 'W', 'A', 'V', 'E',   // RIFF size = 12 + 60
        'f', 'm', 't', ' ', 40, 0, 0, 0,                        // format chunk of 40 bytes
        0xFE, 0xFF, 2, 0,                                       // extensible, two channels
        0x80, 0xBB, 0, 0,                                       // 48000 Hz
        0x00, 0x65, 0x04, 0,                                    // 288000 bytes per second
        6, 0, 24, 0,                                            // block align 6, 24-bit container
        22, 0, 24, 0,                                           // extension size, valid bits
        3, 0, 0, 0,                                             // front left and right
        1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,   // integer PCM
        'd', 'a', 't', 'a', 12, 0, 0, 0,
    };
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 68), expected_header);
    // The scale is 2^23: 0.5 gives 0x400000, −1.0 gives 0x800000 and 1.0 is clamped to 0x7FFFFF,
    // each stored low byte first.
    const std::vector<std::uint8_t> expected_data = {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0, 0, 0, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 68, b.end()), expected_data);
}

// With no samples the header is still complete: the RIFF size is 68 − 8 = 60 and the data size at
// offset 64 is 0. Offset 20 holds the format tag, 34 the container bits, 38 the valid bits and 44
// the 16-byte subtype.
TEST(WavHeader, EmptyMonoFloat32IsA68ByteFile) {
    const std::vector<float> none;
    const auto b = u8(write_to_memory(WavSamples{none, 1, false, 44100}, WavSampleFormat::Float32));
    ASSERT_EQ(b.size(), 68u);
    EXPECT_EQ(le32_at(b, 4), 60u);
    EXPECT_EQ(le16_at(b, 20), 0xFFFEu);
    EXPECT_EQ(le16_at(b, 34), 32u);
    EXPECT_EQ(le16_at(b, 38), 32u);
    EXPECT_EQ(le32_at(b, 40), 1u);   // channel mask: front centre as the single front left
    const std::vector<std::uint8_t> float_guid = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 44, b.begin() + 60), float_guid);
    EXPECT_EQ(le32_at(b, 64), 0u);
}

TEST(WavHeader, HighRateStereoFloatByteRateFits) {
    const std::vector<float> samples(4, 0.25f);
    const auto b = u8(write_to_memory(WavSamples{samples, 2, false, 192000}, WavSampleFormat::Float32));
    ASSERT_EQ(b.size(), 68u + 16u);
    // Offset 28 is the byte rate, 192000 × 2 channels × 4 bytes, and offset 32 the block align of
    // 2 × 4.
    EXPECT_EQ(le32_at(b, 28), 1536000u);
    EXPECT_EQ(le16_at(b, 32), 8u);
}

TEST(WavSamplesOrder, PlanarStereoIsWrittenAsInterleavedFrames) {
    // With two frames per channel, frame 0 takes values 0 and 2 and frame 1 takes values 1 and 3,
    // so the file holds 1, 3, 2, 4.
    const std::vector<float> planar = {1.0f, 2.0f, 3.0f, 4.0f};   // L0 L1 R0 R1
    const auto b = write_to_memory(WavSamples{planar, 2, true, 8000}, WavSampleFormat::Float32);
    ASSERT_EQ(b.size(), 68u + 16u);
    float got[4];
    std::memcpy(got, b.data() + 68, sizeof got);
    EXPECT_EQ(got[0], 1.0f);
    EXPECT_EQ(got[1], 3.0f);
    EXPECT_EQ(got[2], 2.0f);
    EXPECT_EQ(got[3], 4.0f);
}

TEST(WavSamplesOrder, Float32KeepsEveryBit) {
    const std::vector<float> samples = {0.0f,   -0.0f, 1.0f, -1.0f, 3.5f, std::numeric_limits<float>::denorm_min(),
                                        -1e-30f, 0.1f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    const auto b = write_to_memory(WavSamples{samples, 1, false, 22050}, WavSampleFormat::Float32);
    ASSERT_EQ(b.size(), 68u + 4 * samples.size());
    // Compared as bytes because −0.0 equals 0.0 as a float, so a lost sign would pass unseen. The
    // values beyond ±1.0 show that float output is not clamped.
    EXPECT_EQ(std::memcmp(b.data() + 68, samples.data(), 4 * samples.size()), 0);
}

TEST(WavDither, SeededIntegerWritesRepeatAndDifferFromPlainRounding) {
    std::vector<float> samples(2000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    }
    const WavSamples in{samples, 2, false, 44100};
    const auto a = write_to_memory(in, WavSampleFormat::Pcm16, 42);
    const auto b = write_to_memory(in, WavSampleFormat::Pcm16, 42);
    const auto c = write_to_memory(in, WavSampleFormat::Pcm16, 43);
    const auto plain = write_to_memory(in, WavSampleFormat::Pcm16);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, plain);
    // Dither moves a sample by at most one step from plain rounding.
    for (std::size_t i = 44; i < a.size(); i += 2) {
        // The cast to 16 bits restores the sign: bytes 00 C0 join to 49152, which becomes −16384.
        const int da = static_cast<std::int16_t>(std::to_integer<int>(a[i]) | (std::to_integer<int>(a[i + 1]) << 8));
        const int dp = static_cast<std::int16_t>(std::to_integer<int>(plain[i]) | (std::to_integer<int>(plain[i + 1]) << 8));
        ASSERT_LE(std::abs(da - dp), 1) << i;
    }
    // For 24 bits the test asks only that a seed is accepted and that bytes come out, not what
    // they are.
    EXPECT_FALSE(write_to_memory(in, WavSampleFormat::Pcm24, 42).empty());
}

// The streaming form writes the same file as the whole-buffer form, across several blocks.
TEST(WavStream, SamplesHandedInOneByOneMakeTheSameFile) {
    // 80,000 samples make 160,000 data bytes, enough to force writes before `finish`.
    std::vector<float> samples(2 * 40'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.001f * static_cast<float>(i));
    const auto whole = write_to_memory(WavSamples{samples, 2, false, 44100}, WavSampleFormat::Pcm16);

    std::vector<std::byte> streamed;
    auto writer = WavStreamWriter::start(std::make_unique<MemoryOutput>(streamed), WavSampleFormat::Pcm16, 2, 44100);
    ASSERT_TRUE(writer) << message(writer.error());
    // The final sizes are unknown at this point, so the comparison after `finish` also proves that
    // they were filled in.
    EXPECT_EQ(streamed.size(), 44u);  // the header goes out first
    pcm::Dither plain = pcm::Dither::off();
    // `write_raw` takes a sample already quantized. A negative value keeps its low bits through
    // the cast: −16384 becomes 0xFFFFC000, whose low 16 bits are C000. Dither that is off must
    // round as `write_wav` does without a seed, or the files would differ.
    for (const float x : samples) ASSERT_TRUE(writer->write_raw(static_cast<std::uint32_t>(plain.quantize(x, 16))));
    EXPECT_EQ(writer->data_bytes(), samples.size() * 2);
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(streamed, whole);
}

// An output that takes `room` bytes and then fails as a full disk does.
class FullOutput final : public WavOutput {
public:
    explicit FullOutput(std::size_t room) : room_(room) {}
    // A write is taken whole or not at all, and a refused one leaves `room_` as it was, so a
    // smaller write could still succeed afterwards.
    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override {
        if (bytes.size() > room_) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        room_ -= bytes.size();
        return {};
    }
    // Seeking gives no room back, so bytes rewritten at an earlier position count against `room_`
    // a second time.
    std::expected<void, std::error_code> seek(std::uint64_t) override { return {}; }
    std::expected<void, std::error_code> flush() override { return {}; }
    std::expected<void, std::error_code> close() override { return {}; }

private:
    std::size_t room_;
};

TEST(WavStream, AFailedWriteIsAnIoErrorWhereverItHappens) {
    // Reports the stage that failed: no prefix for `start`, the sample index for `write_raw`, and
    // "finish: " for the end.
    const auto failure = [](std::size_t room, std::size_t samples) -> std::string {
        auto writer = WavStreamWriter::start(std::make_unique<FullOutput>(room), WavSampleFormat::Pcm24, 1, 8000);
        if (!writer) return message(writer.error());
        for (std::size_t i = 0; i < samples; ++i) {
            if (auto ok = writer->write_raw(0); !ok) return "sample " + std::to_string(i) + ": " + message(ok.error());
        }
        auto done = writer->finish();
        return done ? "written" : "finish: " + message(done.error());
    };
    // The system's own wording is taken from the library, so the test does not depend on the
    // platform's text.
    const std::string full = std::make_error_code(std::errc::no_space_on_device).message();
    EXPECT_EQ(failure(10, 0), "io error: " + full);                                  // the header
    // Samples 0 to 21844 make 65,535 bytes, one more than the room behind the header, yet the
    // error appears only with the next call because samples are buffered.
    EXPECT_EQ(failure(68 + 65'534, 30'000), "sample 21845: io error: " + full);     // the first whole block
    // 100 samples are 300 bytes, which stay in the buffer, so nothing fails until `finish` writes
    // them out.
    EXPECT_EQ(failure(68 + 10, 100), "finish: io error: " + full);                  // the last block
    // The 8 bytes beyond header and samples leave room for the RIFF and data sizes, 4 bytes each,
    // to be written again.
    EXPECT_EQ(failure(68 + 300 + 8, 100), "written");
}

TEST(WavRefusals, NothingIsWrittenForABufferThatCannotBeStored) {
    const std::vector<float> three(3, 0.1f);
    // Twelve values are two complete frames of six channels, so only the channel count can be the
    // reason for refusal.
    const std::vector<float> six(12, 0.1f);
    const std::vector<float> nan = {0.0f, std::numeric_limits<float>::quiet_NaN()};
    const std::vector<float> inf = {std::numeric_limits<float>::infinity()};
    const std::vector<float> ok(2, 0.1f);
    struct Case {
        WavSamples samples;
        WavSampleFormat format;
        std::optional<std::uint64_t> seed;
        const char* text;
    };
    // Each row breaks one rule: an incomplete stereo frame, too many channels, a zero rate, a
    // nonfinite sample, a seed with float output, and a byte rate of 4294967295 × 8 that does not
    // fit its 32-bit field. The NaN stands second, so a check of the first sample alone would miss
    // it.
    const Case cases[] = {
        {{three, 2, false, 44100}, WavSampleFormat::Float32, {},
         "invalid input: PCM needs a sample rate and complete mono or stereo frames"},
        {{six, 6, false, 44100}, WavSampleFormat::Pcm16, {},
         "invalid input: PCM needs a sample rate and complete mono or stereo frames"},
        {{ok, 1, false, 0}, WavSampleFormat::Pcm16, {},
         "invalid input: PCM needs a sample rate and complete mono or stereo frames"},
        {{nan, 1, false, 44100}, WavSampleFormat::Float32, {}, "invalid input: PCM contains a nonfinite sample"},
        {{inf, 1, false, 44100}, WavSampleFormat::Pcm24, {}, "invalid input: PCM contains a nonfinite sample"},
        {{ok, 1, false, 44100}, WavSampleFormat::Float32, 7, "invalid input: dither is only defined for integer PCM"},
        {{ok, 2, false, 4294967295u}, WavSampleFormat::Float32, {}, "invalid input: PCM payload or rate exceeds RIFF limits"},
    };
    for (const Case& c : cases) {
        std::expected<void, WavError> r;
        const auto bytes = write_to_memory(c.samples, c.format, c.seed, &r);
        // Must stop the test on success, because `r.error()` may be read only when `r` holds an
        // error.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, WavErrorCode::InvalidInput);
        EXPECT_EQ(message(r.error()), c.text);
        // An empty output shows that the input is checked before the header goes out.
        EXPECT_TRUE(bytes.empty());
    }
}

// The third argument counts samples over all channels, not frames: 1073741791 stereo floats are
// 4294967164 bytes and fit. The rows with zero samples test the byte rate alone, and the others
// find the data limit between 2^32 − 130 and 2^32 − 128.
TEST(WavRefusals, RiffLimits) {
    EXPECT_TRUE(fits_riff(192000, 2, 1000, WavSampleFormat::Float32));
    EXPECT_TRUE(fits_riff(536870911, 2, 0, WavSampleFormat::Float32));    // 4,294,967,288 bytes per second
    EXPECT_FALSE(fits_riff(536870912, 2, 0, WavSampleFormat::Float32));   // 2^32 bytes per second
    EXPECT_TRUE(fits_riff(44100, 1, 2147483583, WavSampleFormat::Pcm16));   // 2^32 − 130 data bytes
    EXPECT_FALSE(fits_riff(44100, 1, 2147483584, WavSampleFormat::Pcm16));  // 2^32 − 128
    EXPECT_FALSE(fits_riff(44100, 2, 1073741792, WavSampleFormat::Float32)); // 2^32 − 128
    EXPECT_TRUE(fits_riff(44100, 2, 1073741791, WavSampleFormat::Float32));
    // At 3 bytes a sample this count overflows even 64 bits, and the answer must still be no.
    EXPECT_FALSE(fits_riff(44100, 2, UINT64_MAX, WavSampleFormat::Pcm24));
}

}  // namespace
}  // namespace velmora::wav
