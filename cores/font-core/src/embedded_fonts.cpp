/*
 * Gives views of the music font and its metadata linked into the program, each measured from its
 * begin symbol to its end symbol; nothing is copied.
 */
#include "velmora/fonts/embedded_fonts.hpp"

#include "velmora/base/incbin.hpp"

VELMORA_INCBIN(velmora_bravura_otf, VELMORA_BRAVURA_OTF);
VELMORA_INCBIN(velmora_bravura_metadata, VELMORA_BRAVURA_METADATA);

extern "C" {
extern const unsigned char velmora_bravura_otf_begin[];
extern const unsigned char velmora_bravura_otf_end[];
// Declared as char, unlike the font bytes, so that a string_view can be built without a cast.
extern const char velmora_bravura_metadata_begin[];
extern const char velmora_bravura_metadata_end[];
}

namespace velmora::fonts {

std::span<const std::uint8_t> embedded_music_font() {
    return {velmora_bravura_otf_begin, static_cast<std::size_t>(velmora_bravura_otf_end - velmora_bravura_otf_begin)};
}

std::string_view embedded_music_metadata() {
    return {velmora_bravura_metadata_begin,
            static_cast<std::size_t>(velmora_bravura_metadata_end - velmora_bravura_metadata_begin)};
}

}  // namespace velmora::fonts
