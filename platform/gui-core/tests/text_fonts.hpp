#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "velmora/gui/fonts.hpp"

namespace velmora::gui::test_fonts {

inline const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::filesystem::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline const std::filesystem::path kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
inline const std::filesystem::path kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

inline FontData load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return FontData::from_owned(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace velmora::gui::test_fonts
