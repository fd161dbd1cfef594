/*
 * Gives the font tests whole-file reading and writing, the path of an installed TrueType font and
 * one shared lookup of the system's CJK font.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "velmora/fonts/font_sources.hpp"

namespace velmora::fonts::test {

// A file that cannot be opened gives an empty vector, not an error; callers test for that to skip.
inline std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline const std::filesystem::path dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The system's Noto Sans CJK SC, found once per test process.
inline const std::optional<FontFile>& system_cjk() {
    static const std::optional<FontFile> font = find_system_cjk_font();
    return font;
}

}  // namespace velmora::fonts::test
