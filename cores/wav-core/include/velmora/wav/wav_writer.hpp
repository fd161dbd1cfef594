#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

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

// Writes `buffer` as a RIFF WAVE file to `output`, which it takes over and closes. Checks that
// the buffer can be represented before writing a byte; writes interleaved frames whatever the
// storage, integer formats quantized with triangular dither when `dither_seed` is given (rounded
// and clamped otherwise); then patches the size fields and flushes. After a failure the output
// may hold a partial file, which is the caller's to remove.
std::expected<void, WavError> write_wav(std::unique_ptr<WavOutput> output, const WavSamples& buffer,
                                        WavSampleFormat format, std::optional<std::uint64_t> dither_seed);

}  // namespace velmora::wav
