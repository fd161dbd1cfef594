#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/font_data.hpp"

namespace velmora::gui::text_detail {

// Vertical metrics as fractions of the em; descent is positive below the baseline.
struct EmMetrics {
    float ascent = 0.8f;
    float descent = 0.2f;
    float line_gap = 0.0f;
};

// A shaped glyph in ems: cluster is the byte offset in the text it was shaped from; the
// y offset points up, as fonts measure it.
struct ShapedGlyph {
    std::uint32_t glyph = 0;
    std::uint32_t cluster = 0;
    float x_advance = 0.0f;
    float x_offset = 0.0f;
    float y_offset = 0.0f;
};

// Coverage of one glyph, `left` and `top` from the pen position on the baseline (top up).
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    std::vector<std::uint8_t> pixels;
};

// What `Face::raster_glyph` answers for a glyph that draws nothing (a space).
inline constexpr std::uint32_t kNoPixels = 0xFFFFFFFFu;

// One font instance (bytes, face index, axis values).
class Face {
public:
    virtual ~Face() = default;
    // 0 when the font has no glyph for `c`.
    virtual std::uint32_t glyph_index(char32_t c) = 0;
    virtual EmMetrics metrics() const = 0;
    // Shapes bytes [begin, end) of `text` (the rest is context) and appends the glyphs.
    virtual void shape(std::string_view text, std::uint32_t begin, std::uint32_t end,
                       std::vector<ShapedGlyph>& out) = 0;
    // Advance of a glyph without shaping, in ems.
    virtual float advance(std::uint32_t glyph) = 0;
    // The glyph whose pixels stand for `glyph` in the atlas (glyphs that look alike share).
    virtual std::uint32_t raster_glyph(std::uint32_t glyph) const { return glyph; }
    // Rasterises at `px_size` pixels per em, moved right by bin / 4 pixels.
    virtual bool rasterize(std::uint32_t glyph, float px_size, int bin, GlyphBitmap& out) = 0;
};

struct FaceLibrary;
std::shared_ptr<FaceLibrary> make_face_library();
// Null when the bytes are not a font FreeType and HarfBuzz can open.
std::unique_ptr<Face> open_face(const std::shared_ptr<FaceLibrary>& library, const FontData& data);
std::unique_ptr<Face> make_fixed_advance_face();

}  // namespace velmora::gui::text_detail
