#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

#include "velmora/engine/wave_length.hpp"

namespace velmora::engine::audio {

bool wave_ends_early(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!in || ec) return false;
    const auto read = [&](std::uint64_t at, unsigned char* out, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
    };
    const auto le = [](const unsigned char* b, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[i];
        return v;
    };
    unsigned char head[12];
    if (!read(0, head, sizeof head) || std::string_view(reinterpret_cast<char*>(head + 8), 4) != "WAVE") return false;
    const std::string_view riff(reinterpret_cast<char*>(head), 4);
    if (riff != "RIFF" && riff != "RF64") return false;
    std::uint64_t wide_data = 0;  // the data length an RF64 file gives in its ds64 chunk
    for (std::uint64_t at = 12; at + 8 <= size;) {
        unsigned char chunk[8];
        if (!read(at, chunk, sizeof chunk)) return false;
        const std::string_view id(reinterpret_cast<char*>(chunk), 4);
        std::uint64_t length = le(chunk + 4, 4);
        if (id == "ds64") {
            unsigned char body[16];
            if (length >= 16 && read(at + 8, body, sizeof body)) wide_data = le(body + 8, 8);
        } else if (id == "data") {
            if (length == 0xFFFFFFFFu && riff == "RF64") length = wide_data;
            if (length == 0 || length == 0xFFFFFFFFu) return false;
            return at + 8 + length > size;
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

}  // namespace velmora::engine::audio
