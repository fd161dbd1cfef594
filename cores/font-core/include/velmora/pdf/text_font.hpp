#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pdf {

struct FontCharacter {
    float width_em = 0.0f;    // advance in em
    std::uint16_t glyph = 0;  // glyph number in the embedded program
};

// The PDF text font: a subset program and what the PDF objects say about it.
struct PreparedFont {
    std::vector<std::uint8_t> program;  // subset OpenType (TrueType), bare CFF table, or whole TrueType font
    std::string name;                   // "ABCDEF+PostScriptName"
    float bbox[4] = {0, 0, 0, 0};       // head xMin, yMin, xMax, yMax in thousandths of an em
    std::map<char32_t, FontCharacter> characters;
    float ascent = 0.0f, descent = 0.0f, cap_height = 0.0f;  // thousandths of an em
    float default_width = 0.0f;                              // advance of .notdef in em
    bool cff = false;                                        // CFF outlines (no glyf table)
};

// The text as Unicode scalars; malformed UTF-8 becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// Adds every character of `text` except control characters (below 32 and 127 to 159).
void collect_text_characters(std::set<char32_t>& required, std::string_view text);

// Parses and subsets the font to the required characters that it maps; none on any failure.
std::optional<PreparedFont> prepare_font(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index,
                                         const std::set<char32_t>& required);

// As prepare_font, but none unless every required character is in the font.
std::optional<PreparedFont> subset_text_font(const std::set<char32_t>& required,
                                             std::span<const std::uint8_t> font_bytes, std::uint32_t face_index);

// The export's text font: printable ASCII plus the title's and chords' characters, subset from
// the CJK fallback font. Null when no such font can be prepared. The font is found and parsed
// once per process; a call asking for the same characters as the one before gets its font.
std::shared_ptr<const PreparedFont> prepare_text_font(std::string_view title,
                                                      std::span<const std::string> chord_labels);

// Two bytes per character: the big-endian glyph number (0 for an unmapped character).
std::string text_to_glyph_codes(const PreparedFont& font, std::string_view text);

// The glyph codes, or none when there is no font or it lacks a character of the text.
std::optional<std::string> font_covers_text(const PreparedFont* font, std::string_view text);

}  // namespace velmora::pdf
