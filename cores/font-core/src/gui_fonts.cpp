/*
 * Places three font files in the binary's read-only data and hands them out as spans, builds the
 * GUI's default font set from two of them, and can ask a font whether it has a given variation
 * axis. The spans point straight at the embedded bytes, so nobody frees them.
 */
#include "velmora/fonts/gui_fonts.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <vector>

#include "velmora/base/incbin.hpp"

// The path macro must expand to a string literal, because it is pasted into the assembler text.
VELMORA_INCBIN(velmora_ui_font, VELMORA_UI_FONT);
VELMORA_INCBIN(velmora_sans_font, VELMORA_SANS_FONT);
VELMORA_INCBIN(velmora_mono_font, VELMORA_MONO_FONT);

extern "C" {
// Declared as arrays, not pointers, because the symbols label the bytes themselves. C linkage
// keeps the names equal to the assembler's.
extern const unsigned char velmora_ui_font_begin[];
extern const unsigned char velmora_ui_font_end[];
extern const unsigned char velmora_sans_font_begin[];
extern const unsigned char velmora_sans_font_end[];
extern const unsigned char velmora_mono_font_begin[];
extern const unsigned char velmora_mono_font_end[];
}

namespace velmora::fonts {

namespace {

// end is the address just after the last font byte, so the zero byte the macro adds behind it is
// not counted.
std::span<const std::uint8_t> between(const unsigned char* begin, const unsigned char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::uint8_t> embedded_ui_font() { return between(velmora_ui_font_begin, velmora_ui_font_end); }
std::span<const std::uint8_t> embedded_sans_font() { return between(velmora_sans_font_begin, velmora_sans_font_end); }
std::span<const std::uint8_t> embedded_mono_font() { return between(velmora_mono_font_begin, velmora_mono_font_end); }

gui::FontDefinitions default_gui_fonts() {
    gui::FontDefinitions defs;
    defs.font_data.emplace("DejaVu Sans", gui::FontData::from_static(embedded_sans_font()));
    defs.font_data.emplace("DejaVu Sans Mono", gui::FontData::from_static(embedded_mono_font()));
    // Each family lists keys of font_data, so these names must match the ones above exactly.
    defs.families.emplace(std::string(gui::kProportional), std::vector<std::string>{"DejaVu Sans"});
    defs.families.emplace(std::string(gui::kMonospace), std::vector<std::string>{"DejaVu Sans Mono"});
    return defs;
}

// The tag must have exactly four characters, such as "wght". Bytes that are no font give a face
// without axes, and so false.
bool has_variation_axis(std::span<const std::uint8_t> font, std::string_view tag) {
    if (tag.size() != 4 || font.empty()) return false;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_ot_var_axis_info_t info;
    const bool found = hb_ot_var_find_axis_info(face, hb_tag_from_string(tag.data(), 4), &info) != 0;
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return found;
}

}  // namespace velmora::fonts
