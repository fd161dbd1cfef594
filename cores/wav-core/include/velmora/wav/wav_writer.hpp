#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/wav/wav_error.hpp"
#include "velmora/wav/wav_output.hpp"

namespace velmora::wav {

enum class WavSampleFormat : std::uint8_t {
    Pcm16,     // 16-bit signed little-endian; 44-byte header
    Pcm24,     // 24-bit signed little-endian, three bytes; 68-byte extensible header
    Float32,   // IEEE single, little-endian; 68-byte extensible header, no dither
};

// The samples to write, borrowed. Planar: one block per channel (channel c at frame i at
// c × frames + i); interleaved: at i × channels + c.
struct WavSamples {
    std::span<const float> samples;
    std::uint64_t channels = 1;
    bool planar = false;
    std::uint32_t sample_rate = 0;
};

inline constexpr std::uint64_t riff_data_limit = 4294967167;   // 2^32 − 129 bytes

// The RIFF limits: the byte rate must fit in 32 bits and the data size stay within
// `riff_data_limit`.
bool fits_riff(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t sample_count, WavSampleFormat format);

// A RIFF WAVE file written as its samples come: the header goes out at `start` with its sizes
// left 0, samples are gathered into blocks of 64 KiB, and `finish` writes the last block, patches
// the sizes, flushes and closes the output. After a failure the output may hold a partial file,
// which is the caller's to remove.
class WavStreamWriter {
public:
    // Takes over `output` and writes the header of `channels` (1 or 2) at `sample_rate`.
    static std::expected<WavStreamWriter, WavError> start(std::unique_ptr<WavOutput> output, WavSampleFormat format,
                                                          std::uint16_t channels, std::uint32_t sample_rate);

    // Appends one sample in the file's own coding: the low 16 or 24 bits of a two's-complement
    // integer, or the bits of an IEEE single. Channels interleave in the order they come.
    std::expected<void, WavError> write_raw(std::uint32_t bits) {
        if (used_ + sample_bytes_ > block_.size()) {
            if (auto ok = drain(); !ok) return ok;
        }
        for (std::uint32_t k = 0; k < sample_bytes_; ++k) block_[used_++] = static_cast<std::byte>(bits >> (8 * k));
        data_bytes_ += sample_bytes_;
        return {};
    }

    // Fails without patching when the samples outgrew `riff_data_limit`.
    std::expected<void, WavError> finish();

    std::uint64_t data_bytes() const { return data_bytes_; }

private:
    WavStreamWriter(std::unique_ptr<WavOutput> output, std::uint32_t sample_bytes, std::size_t header_bytes);
    std::expected<void, WavError> drain();

    std::unique_ptr<WavOutput> output_;
    std::vector<std::byte> block_;
    std::size_t used_ = 0;
    std::uint32_t sample_bytes_ = 2;
    std::size_t header_bytes_ = 0;
    std::uint64_t data_bytes_ = 0;
};

// Writes `buffer` as a RIFF WAVE file to `output`, which it takes over and closes. Checks that
// the buffer can be represented before writing a byte; writes interleaved frames whatever the
// storage, integer formats quantized with triangular dither when `dither_seed` is given (rounded
// and clamped otherwise); then patches the size fields and flushes. After a failure the output
// may hold a partial file, which is the caller's to remove.
std::expected<void, WavError> write_wav(std::unique_ptr<WavOutput> output, const WavSamples& buffer,
                                        WavSampleFormat format, std::optional<std::uint64_t> dither_seed);

}  // namespace velmora::wav
