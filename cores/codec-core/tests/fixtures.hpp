/*
 * Moves whole files to and from byte vectors and builds WAV images in memory, so tests can make
 * their own audio input. Samples pass through raw_of to become bytes, wav_bytes puts a 44-byte
 * header before them, and write_bytes stores the result.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::codec::test {

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A canonical RIFF WAVE file: `format` 1 (integer PCM) or 3 (float), with the given raw data.
// `declared_data_bytes` overrides the data chunk size the header states.
inline std::vector<std::uint8_t> wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                                           std::uint16_t bits, const std::vector<std::uint8_t>& data,
                                           std::int64_t declared_data_bytes = -1) {
    // An override changes the header fields alone; the output still holds exactly the given data.
    // Zero counts as an override, a negative value does not.
    const auto data_size =
        static_cast<std::uint32_t>(declared_data_bytes >= 0 ? declared_data_bytes : static_cast<std::int64_t>(data.size()));
    const auto block = static_cast<std::uint16_t>(channels * (bits / 8));
    std::vector<std::uint8_t> out(44 + data.size());
    std::size_t at = 0;
    // Writes the low `bytes` bytes of v, lowest first: 8000 (0x1F40) in 4 bytes becomes 40 1F 00
    // 00.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(t[i]);
    };
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the data.
    put(36u + data_size, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    put(static_cast<std::uint64_t>(rate) * block, 4);
    put(block, 2);
    put(bits, 2);
    tag("data");
    put(data_size, 4);
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!data.empty()) std::memcpy(out.data() + 44, data.data(), data.size());
    return out;
}

// Copies the values in the machine's own byte order, so T must be trivially copyable.
template <typename T>
std::vector<std::uint8_t> raw_of(const std::vector<T>& values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace velmora::codec::test
