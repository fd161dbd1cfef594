/*
 * Exposes the compressed CJK font linked into the program as a byte span, without copying or
 * decoding it; its length is the distance between two symbols.
 */
#include "velmora/fonts/embedded_fonts.hpp"

#include "velmora/base/incbin.hpp"

VELMORA_INCBIN(velmora_cjk_font_br, VELMORA_CJK_FONT_BR);

extern "C" {
extern const unsigned char velmora_cjk_font_br_begin[];
extern const unsigned char velmora_cjk_font_br_end[];
}

namespace velmora::fonts {

std::span<const std::uint8_t> embedded_cjk_font_stream() {
    return {velmora_cjk_font_br_begin, static_cast<std::size_t>(velmora_cjk_font_br_end - velmora_cjk_font_br_begin)};
}

}  // namespace velmora::fonts
