/*
 * Encodes float samples as a RIFF WAVE file on a seekable output. write_wav checks the whole
 * buffer first, then drives a WavStreamWriter: start writes a header with empty sizes, write_raw
 * collects coded samples in a block that drain empties, and finish fills in the sizes. The count
 * of data bytes kept along the way is what finish patches in, so start, the samples and finish
 * must come in that order, with finish called once at the end.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "velmora/pcm/dither.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::wav {

namespace {

// Need not be a multiple of the sample size: at three bytes, 21845 samples fill 65535 bytes and
// the block is drained with one byte unused, so no sample is split between blocks.
constexpr std::size_t block_bytes = 1 << 16;

// Wide enough for a 32-bit rate times a 64-bit channel count times 4, so the limit checks can't
// wrap.
__extension__ typedef unsigned __int128 uint128;

std::uint32_t bytes_per_sample(WavSampleFormat format) {
    switch (format) {
    case WavSampleFormat::Pcm16:
        return 2;
    case WavSampleFormat::Pcm24:
        return 3;
    case WavSampleFormat::Float32:
        return 4;
    }
    return 4;
}

// Plain PCM header for 16-bit samples, the extensible form otherwise.
bool plain_header(WavSampleFormat format) { return format == WavSampleFormat::Pcm16; }

class Bytes {
public:
    void u16(std::uint16_t v) {
        put(static_cast<std::uint8_t>(v));
        put(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void tag(const char (&t)[5]) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<std::uint8_t>(t[i]));
        }
    }
    void put(std::uint8_t b) { data.push_back(static_cast<std::byte>(b)); }
    std::vector<std::byte> data;
};

// The header with both size fields 0; they are patched once the data is written.
std::vector<std::byte> header(WavSampleFormat format, std::uint16_t channels, std::uint32_t rate) {
    const std::uint32_t bps = bytes_per_sample(format);
    Bytes b;
    b.tag("RIFF");
    b.u32(0);
    b.tag("WAVE");
    b.tag("fmt ");
    b.u32(plain_header(format) ? 16 : 40);
    b.u16(plain_header(format) ? 1 : 0xFFFE);
    b.u16(channels);
    b.u32(rate);
    // Computed in 32 bits, so it holds only within the limit that fits_riff checks: 44100 Hz
    // stereo at 16 bits gives 176400.
    b.u32(rate * channels * bps);
    b.u16(static_cast<std::uint16_t>(channels * bps));
    b.u16(static_cast<std::uint16_t>(bps * 8));
    if (!plain_header(format)) {
        // Length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // subtype.
        b.u16(22);
        b.u16(static_cast<std::uint16_t>(bps * 8));       // valid bits: 24 or 32
        // One bit per channel from the lowest up: 1 for mono, 3 for stereo.
        b.u32((1u << channels) - 1);                       // front left (and right)
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}.
        b.u32(format == WavSampleFormat::Float32 ? 3 : 1);
        b.u16(0x0000);
        b.u16(0x0010);
        for (std::uint8_t v : std::array<std::uint8_t, 8>{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
            b.put(v);
        }
    }
    b.tag("data");
    b.u32(0);
    return std::move(b.data);
}

std::array<std::byte, 4> le32(std::uint32_t v) {
    return {static_cast<std::byte>(v), static_cast<std::byte>(v >> 8), static_cast<std::byte>(v >> 16),
            static_cast<std::byte>(v >> 24)};
}

// Closes the output and drops the result of that, so the caller gets the reason for the refusal
// and not a later close error.
std::expected<void, WavError> refuse(WavOutput& output, WavError error) {
    (void)output.close();
    return std::unexpected(std::move(error));
}

}  // namespace

// sample_count covers all channels together, so the data size isn't multiplied by channels again.
// At four bytes a sample the most that fits is 1073741791 samples.
bool fits_riff(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t sample_count, WavSampleFormat format) {
    const uint128 bps = bytes_per_sample(format);
    const uint128 byte_rate = static_cast<uint128>(sample_rate) * channels * bps;
    const uint128 data = static_cast<uint128>(sample_count) * bps;
    return byte_rate <= UINT32_MAX && data <= riff_data_limit;
}

WavStreamWriter::WavStreamWriter(std::unique_ptr<WavOutput> output, std::uint32_t sample_bytes,
                                 std::size_t header_bytes)
    : output_(std::move(output)), block_(block_bytes), sample_bytes_(sample_bytes), header_bytes_(header_bytes) {}

// Rate and channels go into the header unchecked; write_wav tests both before it calls this. If
// the header can't be written, the output is destroyed on return.
std::expected<WavStreamWriter, WavError> WavStreamWriter::start(std::unique_ptr<WavOutput> output,
                                                                WavSampleFormat format, std::uint16_t channels,
                                                                std::uint32_t sample_rate) {
    if (!output) {
        return std::unexpected(WavError::invalid_input("no output to write to"));
    }
    const std::vector<std::byte> head = header(format, channels, sample_rate);
    if (auto ok = output->write(head); !ok) {
        return std::unexpected(WavError::io(ok.error()));
    }
    return WavStreamWriter(std::move(output), bytes_per_sample(format), head.size());
}

std::expected<void, WavError> WavStreamWriter::drain() {
    if (used_ == 0) {
        return {};
    }
    if (auto ok = output_->write(std::span(block_.data(), used_)); !ok) {
        return std::unexpected(WavError::io(ok.error()));
    }
    // Reset only after a successful write; on failure the block still counts as full.
    used_ = 0;
    return {};
}

std::expected<void, WavError> WavStreamWriter::finish() {
    // Tested before the sizes are narrowed to 32 bits. At the limit the RIFF size is at most
    // 4294967167 + 60, which still fits.
    if (data_bytes_ > riff_data_limit) {
        return refuse(*output_, WavError::invalid_input("PCM payload or rate exceeds RIFF limits"));
    }
    // Must precede the seeks: the last block belongs at the end of the output, and after a seek it
    // would overwrite the header.
    if (auto ok = drain(); !ok) {
        return ok;
    }
    const auto data_bytes = static_cast<std::uint32_t>(data_bytes_);
    // The RIFF size counts everything after its own first 8 bytes. For 100 mono 16-bit samples the
    // data size is 200, stored at offset 40, and the RIFF size is 200 + 36 = 236, stored at offset
    // 4.
    const std::uint32_t riff_size = data_bytes + static_cast<std::uint32_t>(header_bytes_ - 8);
    const std::uint64_t data_size_at = header_bytes_ - 4;
    for (const auto& [offset, value] : {std::pair<std::uint64_t, std::uint32_t>{4, riff_size}, {data_size_at, data_bytes}}) {
        if (auto ok = output_->seek(offset); !ok) {
            return std::unexpected(WavError::io(ok.error()));
        }
        if (auto ok = output_->write(le32(value)); !ok) {
            return std::unexpected(WavError::io(ok.error()));
        }
    }
    if (auto ok = output_->flush(); !ok) {
        return std::unexpected(WavError::io(ok.error()));
    }
    if (auto ok = output_->close(); !ok) {
        return std::unexpected(WavError::io(ok.error()));
    }
    return {};
}

std::expected<void, WavError> write_wav(std::unique_ptr<WavOutput> output, const WavSamples& buffer,
                                        WavSampleFormat format, std::optional<std::uint64_t> dither_seed) {
    if (!output) {
        return std::unexpected(WavError::invalid_input("no output to write to"));
    }
    const std::uint64_t channels = buffer.channels;
    // The channel test comes before the remainder, so zero channels never divide. An empty buffer
    // passes and gives a file with a header alone.
    if (buffer.sample_rate == 0 || (channels != 1 && channels != 2) || buffer.samples.size() % channels != 0) {
        return refuse(*output, WavError::invalid_input("PCM needs a sample rate and complete mono or stereo frames"));
    }
    if (!std::all_of(buffer.samples.begin(), buffer.samples.end(), [](float v) { return std::isfinite(v); })) {
        return refuse(*output, WavError::invalid_input("PCM contains a nonfinite sample"));
    }
    if (format == WavSampleFormat::Float32 && dither_seed) {
        return refuse(*output, WavError::invalid_input("dither is only defined for integer PCM"));
    }
    if (!fits_riff(buffer.sample_rate, channels, buffer.samples.size(), format)) {
        return refuse(*output, WavError::invalid_input("PCM payload or rate exceeds RIFF limits"));
    }

    // The output is moved away here, so the refusals that use it have to stand above this call.
    auto writer = WavStreamWriter::start(std::move(output), format, static_cast<std::uint16_t>(channels),
                                         buffer.sample_rate);
    if (!writer) {
        return std::unexpected(std::move(writer.error()));
    }
    const std::uint32_t bits_per_sample = bytes_per_sample(format) * 8;
    const std::uint64_t frames = buffer.samples.size() / channels;
    // One dither serves all channels and is called in file order, so planar and interleaved
    // storage of the same samples give the same file for one seed.
    pcm::Dither dither = dither_seed ? pcm::Dither::seeded(*dither_seed) : pcm::Dither::off();
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint64_t c = 0; c < channels; ++c) {
            // With 3 stereo frames, channel 1 of frame 0 is at index 3 when planar and at index 1
            // when interleaved.
            const float x = buffer.planar ? buffer.samples[c * frames + i] : buffer.samples[i * channels + c];
            std::uint32_t bits = 0;
            if (format == WavSampleFormat::Float32) {
                std::memcpy(&bits, &x, sizeof bits);
            } else {
                // A negative value keeps its two's-complement bits: -1 becomes 0xFFFFFFFF, of
                // which write_raw stores the low two or three bytes.
                bits = static_cast<std::uint32_t>(dither.quantize(x, bits_per_sample));
            }
            if (auto ok = writer->write_raw(bits); !ok) {
                return ok;
            }
        }
    }
    return writer->finish();
}

}  // namespace velmora::wav
