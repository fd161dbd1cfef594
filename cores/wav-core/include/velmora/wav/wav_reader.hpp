#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <string>

namespace velmora::wav {

enum class RiffForm : std::uint8_t { Riff, Rf64 };

// Which forms a reader takes; the other is "not a RIFF WAVE file".
enum class RiffForms : std::uint8_t { RiffOnly, RiffOrRf64 };

// What a wave file's chunks say up to its data chunk.
struct WavHeader {
    RiffForm form = RiffForm::Riff;
    std::uint16_t format = 0;  // 1 = integer PCM, 3 = IEEE float; the extensible form gives its subtype's
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    std::uint64_t data_offset = 0;  // where the first sample byte is, from the start of the file
    // The data chunk's length as its header claims it; in an RF64 file whose chunk says all ones,
    // the length its ds64 chunk gives (0 without one). A writer to a pipe leaves 0 or all ones.
    std::uint64_t data_bytes = 0;
};

// Reads the chunks of a RIFF or RF64 WAVE file from the stream's start up to the data chunk;
// the samples themselves are not read. The fmt chunk must come first. Fails with a short text:
// "file is too short for a RIFF header", "not a RIFF WAVE file", "invalid fmt chunk",
// "truncated fmt chunk", "invalid extensible fmt chunk", "data chunk before fmt chunk" or
// "no data chunk" (also after 64 chunks without one).
std::expected<WavHeader, std::string> read_wav_header(std::istream& in, RiffForms forms = RiffForms::RiffOrRf64);

}  // namespace velmora::wav
