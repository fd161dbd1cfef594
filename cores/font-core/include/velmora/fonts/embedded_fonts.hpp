#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::fonts {

// The Bravura notation font (CFF-flavoured OpenType, SMuFL code points) carried in the program.
std::span<const std::uint8_t> embedded_music_font();

// Bravura's metadata.json (engraving defaults, glyph boxes and anchors), carried beside it.
std::string_view embedded_music_metadata();

// The Brotli-compressed CJK fallback font carried in the program (Noto Sans CJK SC), decoded
// only when no font file is found.
std::span<const std::uint8_t> embedded_cjk_font_stream();

}  // namespace velmora::fonts
