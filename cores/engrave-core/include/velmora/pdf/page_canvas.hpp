#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pdf/pdf_object.hpp"

namespace velmora::pdf {

struct PreparedFont;

// A4 portrait in points; layout y grows downwards and is written as page_height - y.
inline constexpr float page_width = 595.28f;
inline constexpr float page_height = 841.89f;

// One content-stream operation: operands, then the operator.
struct ContentOp {
    std::string op;
    std::vector<PdfObject> operands;
    bool operator==(const ContentOp&) const = default;
};

// The parsed notation font: character map, advances and outlines in font units (y up).
// Safe to share between threads; lookups are serialised inside.
class MusicFont {
public:
    // The bytes must outlive the font (the embedded font lives as long as the program).
    static std::expected<std::shared_ptr<const MusicFont>, std::string> parse(std::span<const std::uint8_t> bytes);
    // Bravura, as carried in the program.
    static std::shared_ptr<const MusicFont> embedded();

    ~MusicFont();
    MusicFont(const MusicFont&) = delete;
    MusicFont& operator=(const MusicFont&) = delete;

    std::uint16_t units_per_em() const;
    // The glyph of a code point from the first Unicode cmap subtable that has it, or none.
    std::optional<std::uint32_t> glyph_for(char32_t code_point) const;
    std::int32_t advance(std::uint32_t glyph) const;

    struct OutlineSink {
        virtual ~OutlineSink() = default;
        virtual void move_to(float x, float y) = 0;
        virtual void line_to(float x, float y) = 0;
        virtual void quad_to(float qx, float qy, float x, float y) = 0;
        virtual void cubic_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
        virtual void close() = 0;
    };
    // Feeds the glyph's contours in font units; false when the glyph has none.
    bool outline(std::uint32_t glyph, OutlineSink& sink) const;

private:
    struct State;
    explicit MusicFont(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Turns one outline in font units into path operators at a page position.
struct GlyphPathBuilder final : MusicFont::OutlineSink {
    std::vector<ContentOp>& operations;
    float current_x = 0.0f, current_y = 0.0f;  // last point, font units
    float origin_x = 0.0f, origin_y = 0.0f;    // layout coordinates of the glyph origin
    float scale = 1.0f;                        // points per font unit

    GlyphPathBuilder(std::vector<ContentOp>& ops, float ox, float oy, float s)
        : operations(ops), origin_x(ox), origin_y(oy), scale(s) {}
    void move_to(float x, float y) override;
    void line_to(float x, float y) override;
    void quad_to(float qx, float qy, float x, float y) override;
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override;
    void close() override;

private:
    float page_x(float x) const;
    float page_y(float y) const;
};

// The drawing of one page at a time, in page order.
struct PageCanvas {
    std::vector<ContentOp> operations;
    std::shared_ptr<const PreparedFont> text_font;  // null when no text font could be prepared
    std::shared_ptr<const MusicFont> music_font;

    void line(float x1, float y1, float x2, float y2, float width);
    void curve(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float width);
    // (x, y) is the left end of the baseline; nothing is drawn when the font cannot show the text.
    void text(std::string_view text, float x, float y, float size);
    // Draws a notation glyph with its origin at (x, y), em = 4 × staff_space; returns its advance
    // in points, 0 when the font has no such glyph.
    float music_glyph(char32_t code_point, float x, float y, float staff_space, bool centred);
    // Hands the finished page over and starts an empty one.
    std::vector<ContentOp> take_page();
};

}  // namespace velmora::pdf
