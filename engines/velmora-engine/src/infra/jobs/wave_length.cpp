/*
 * Tells whether a WAV file is shorter than its header promises; a file that cannot be opened,
 * measured or parsed counts as not cut short.
 */
#include <cstdint>
#include <fstream>
#include <system_error>

#include "velmora/engine/wave_length.hpp"
#include "velmora/wav/wav_reader.hpp"

namespace velmora::engine::audio {

bool wave_ends_early(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!in || ec) return false;
    const auto header = wav::read_wav_header(in);
    if (!header) return false;
    const std::uint64_t length = header->data_bytes;
    // Either value is taken as no usable length, so nothing is concluded from it.
    if (length == 0 || length == 0xFFFFFFFFu) return false;
    // With data at offset 44 and 1,000 bytes promised, a file of 900 bytes gives true, since 1,044
    // exceeds 900.
    return header->data_offset + length > size;
}

}  // namespace velmora::engine::audio
