/*
 * Supplies the text tests with their fonts: font files read whole from fixed system paths, and
 * definitions that put one built-in face behind both default families, so that expected widths can
 * be worked out by hand.
 */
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

// A file that cannot be opened gives empty bytes and no error, so a caller has to check `bytes`
// before relying on the font.
inline FontData load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return FontData::from_owned(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Both default families in the fixed-advance face: at size 10 every character advances
// 5 and rows are 12 high.
inline FontDefinitions fixed_advance_defaults() {
    FontDefinitions d;
    d.font_data["fixed"] = FontData::fixed_advance();
    d.families[std::string(kProportional)] = {"fixed"};
    d.families[std::string(kMonospace)] = {"fixed"};
    return d;
}

}  // namespace velmora::gui::test_fonts
