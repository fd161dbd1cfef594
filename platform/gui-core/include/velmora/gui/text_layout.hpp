#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/gui/color.hpp"
#include "velmora/gui/font_data.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/shape.hpp"

namespace velmora::gui {

class Painter;

namespace text_detail {
struct FontStore;
}

// How one section of a job looks. Without a colour of its own the section takes the
// colour given when painting; `strong` then picks the strong colour instead. Neither
// changes the font.
struct TextFormat {
    FontId font;
    std::optional<Color32> colour;
    bool strong = false;

    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// Bytes [begin, end) of the job's text in one format.
struct LayoutSection {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    TextFormat format;

    friend bool operator==(const LayoutSection&, const LayoutSection&) = default;
};

// Where rows end. A row wider than `max_width` breaks at the last word boundary (between
// words, after a space, or between CJK characters); a word wider than the line breaks
// anywhere. With `break_anywhere` every row fills up to the width. After `max_rows` rows
// the last row ends in `overflow` (none when 0) if text is left over.
struct TextWrapping {
    float max_width = std::numeric_limits<float>::infinity();
    std::uint32_t max_rows = std::numeric_limits<std::uint32_t>::max();
    bool break_anywhere = false;
    char32_t overflow = 0;

    static TextWrapping none() { return {}; }
    static TextWrapping wrap_at(float width) { return {width, std::numeric_limits<std::uint32_t>::max(), false, 0}; }
    // One row filled up to `width`, ending in "…" when the text does not fit.
    static TextWrapping truncate_at(float width) { return {width, 1, true, U'\u2026'}; }
    friend bool operator==(const TextWrapping&, const TextWrapping&) = default;
};

// Text to lay out: UTF-8 (invalid bytes read as U+FFFD), its sections in order and the
// wrapping. Bytes no section covers take the last section's format (the default format
// when there is none). A line feed starts a new row.
struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;
    TextWrapping wrap;

    // The whole text in one format.
    static LayoutJob simple(std::string text, FontId font, std::optional<Color32> colour = std::nullopt,
                            TextWrapping wrap = {});
    void append(std::string_view more, TextFormat format);
    friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

// One glyph: its pen position on the baseline relative to the galley's top left (points),
// its advance, the byte of the text it starts and the section it belongs to.
struct GalleyGlyph {
    Vec2 pos;
    float advance = 0.0f;
    std::uint32_t byte_index = 0;
    std::uint32_t section = 0;
    std::uint64_t atlas_key = 0;  // how it is rasterised; 0 for glyphs with no pixels
};

// One row of a galley. `baseline` is measured from the galley's top, like `top`.
struct GalleyRow {
    float top = 0.0f;
    float height = 0.0f;
    float baseline = 0.0f;
    float width = 0.0f;
    std::uint32_t first_glyph = 0;
    std::uint32_t glyph_count = 0;
    std::uint32_t byte_begin = 0;  // the text this row shows
    std::uint32_t byte_end = 0;
    bool ends_with_newline = false;
    bool elided = false;  // ends in the overflow character
};

// Colours for painting a galley. With `override_all` every glyph takes `fallback`.
struct GalleyColours {
    Color32 fallback = Color32::white();
    Color32 strong = Color32::white();
    bool override_all = false;

    friend bool operator==(const GalleyColours&, const GalleyColours&) = default;
};

// Laid-out text, immutable and shared. Its rectangle starts at (0, 0); its width is the
// widest row's, its height the sum of its rows'.
class Galley {
public:
    const LayoutJob& job() const { return job_; }
    std::span<const GalleyRow> rows() const { return rows_; }
    std::span<const GalleyGlyph> glyphs() const { return glyphs_; }
    Vec2 size() const { return size_; }
    Rect rect() const { return Rect::from_min_size({0.0f, 0.0f}, size_); }
    bool is_empty() const { return job_.text.empty(); }
    // True when some row ends in the overflow character.
    bool elided() const { return elided_; }
    float pixels_per_point() const { return pixels_per_point_; }

    // Textured quads for the painter in the glyph atlas (rasterising glyphs the atlas has
    // lost since layout). Kept while the colours and the atlas stay the same.
    std::shared_ptr<const GalleyGlyphs> paint_glyphs(const GalleyColours& colours) const;

private:
    friend struct text_detail::FontStore;
    LayoutJob job_;
    std::vector<GalleyRow> rows_;
    std::vector<GalleyGlyph> glyphs_;
    Vec2 size_;
    bool elided_ = false;
    float pixels_per_point_ = 1.0f;
    std::shared_ptr<text_detail::FontStore> store_;

    struct PaintCache {
        GalleyColours colours;
        std::uint64_t atlas_generation = 0;
        std::shared_ptr<const GalleyGlyphs> glyphs;
    };
    mutable PaintCache paint_cache_;
};

// Paints `galley` with its top left at `pos`; sections without a colour take `fallback`
// (`strong` for strong sections, `fallback` when not given).
void paint_galley(Painter& painter, Vec2 pos, const Galley& galley, Color32 fallback,
                  std::optional<Color32> strong = std::nullopt);
// Paints every glyph in `colour`.
void paint_galley_in(Painter& painter, Vec2 pos, const Galley& galley, Color32 colour);

}  // namespace velmora::gui
