/*
 * Records the drawing of a page as PDF content operations and reads notation glyphs through
 * FreeType. PageCanvas appends strokes, text and glyphs to one list until take_page hands it over.
 * For a notation glyph, MusicFont::outline walks the contours and calls a sink; GlyphPathBuilder
 * is the sink that scales font units to points and writes path operators into the same list.
 * Layout y grows downwards and PDF y upwards, so the flip is made here as each operation is
 * recorded.
 */
#include "velmora/pdf/page_canvas.hpp"

#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/pdf/text_font.hpp"

namespace velmora::pdf {

struct MusicFont::State {
    std::mutex mutex;  // FreeType faces keep per-lookup state (charmap, glyph slot)
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face goes first, because FT_Done_FreeType also destroys the faces of its library and
    // would leave this pointer dangling. The null checks allow for a parse that stopped halfway.
    ~State() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

MusicFont::MusicFont(std::unique_ptr<State> state) : state_(std::move(state)) {}
MusicFont::~MusicFont() = default;

std::expected<std::shared_ptr<const MusicFont>, std::string> MusicFont::parse(std::span<const std::uint8_t> bytes) {
    // Held by unique_ptr from the start, so each early return below releases whatever FreeType had
    // already opened.
    auto state = std::make_unique<State>();
    if (FT_Init_FreeType(&state->library) != 0) return std::unexpected(std::string("font library failed to start"));
    if (FT_New_Memory_Face(state->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &state->face) != 0)
        return std::unexpected(std::string("notation font cannot be parsed"));
    // units_per_EM is the divisor for the glyph scale in music_glyph, so a zero is refused here.
    if (!FT_IS_SCALABLE(state->face) || state->face->units_per_EM == 0)
        return std::unexpected(std::string("notation font has no outlines"));
    return std::shared_ptr<const MusicFont>(new MusicFont(std::move(state)));
}

std::shared_ptr<const MusicFont> MusicFont::embedded() {
    // Parsed once, on the first call, even when several threads arrive together. A failed parse is
    // kept as null, and a canvas given a null font draws no glyphs.
    static const std::shared_ptr<const MusicFont> font = [] {
        auto parsed = parse(fonts::embedded_music_font());
        return parsed ? *parsed : nullptr;
    }();
    return font;
}

// Needs no lock: the value is fixed once the face is loaded.
std::uint16_t MusicFont::units_per_em() const { return state_->face->units_per_EM; }

std::optional<std::uint32_t> MusicFont::glyph_for(char32_t code_point) const {
    std::lock_guard lock(state_->mutex);
    FT_Face face = state_->face;
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        // Accepts platform 0 (Unicode), Windows BMP tables (3, 1) and Windows full-range tables
        // (3, 10) in format 12 or 13. A table that FreeType cannot select is passed over.
        const bool unicode = map->platform_id == 0 || (map->platform_id == 3 && map->encoding_id == 1) ||
                             (map->platform_id == 3 && map->encoding_id == 10 &&
                              (FT_Get_CMap_Format(map) == 12 || FT_Get_CMap_Format(map) == 13));
        if (!unicode || FT_Set_Charmap(face, map) != 0) continue;
        const FT_UInt glyph = FT_Get_Char_Index(face, code_point);
        // Index 0 means that the table lacks the character, so the search goes on to the next
        // table.
        if (glyph != 0) return glyph;
    }
    return std::nullopt;
}

std::int32_t MusicFont::advance(std::uint32_t glyph) const {
    std::lock_guard lock(state_->mutex);
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units, the same units as the outline, so one
    // scale serves both.
    if (FT_Get_Advance(state_->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    return static_cast<std::int32_t>(advance);
}

namespace {

// FreeType reports the start of a contour but not its end. The open flag lets on_move close the
// previous contour before starting the next, and outline close the last one.
struct Decomposer {
    MusicFont::OutlineSink& sink;
    bool open = false;
};

float fu(FT_Pos v) { return static_cast<float>(v); }

// Returning 0 from these callbacks tells FreeType to carry on; another value would stop the walk.
int on_move(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    if (d->open) d->sink.close();
    d->sink.move_to(fu(to->x), fu(to->y));
    d->open = true;
    return 0;
}
int on_line(const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink.line_to(fu(to->x), fu(to->y));
    return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink.quad_to(fu(c->x), fu(c->y), fu(to->x), fu(to->y));
    return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink.cubic_to(fu(c1->x), fu(c1->y), fu(c2->x), fu(c2->y), fu(to->x), fu(to->y));
    return 0;
}

}  // namespace

// The lock is held while the sink is called, so a sink must not call glyph_for, advance or outline
// on the same font: the mutex is not recursive.
bool MusicFont::outline(std::uint32_t glyph, OutlineSink& sink) const {
    std::lock_guard lock(state_->mutex);
    FT_Face face = state_->face;
    // No size is ever set on the face; NO_SCALE loads the points in font units, and the sink does
    // the scaling.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0) return false;
    FT_Outline_Funcs funcs{};
    funcs.move_to = on_move;
    funcs.line_to = on_line;
    funcs.conic_to = on_conic;
    funcs.cubic_to = on_cubic;
    Decomposer d{sink};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d) != 0) return false;
    if (d.open) sink.close();
    return true;
}

float GlyphPathBuilder::page_x(float x) const { return x * scale + origin_x; }
// Font y already points up like PDF y, so only the origin is flipped. With origin_y 100 and scale
// 0.024, y = 250 gives 6 + 841.89 - 100 = 747.89.
float GlyphPathBuilder::page_y(float y) const { return y * scale + page_height - origin_y; }

void GlyphPathBuilder::move_to(float x, float y) {
    operations.push_back(ContentOp{"m", {page_x(x), page_y(y)}});
    // The last point stays in font units, since quad_to combines it with control points that have
    // not been scaled yet.
    current_x = x;
    current_y = y;
}

void GlyphPathBuilder::line_to(float x, float y) {
    operations.push_back(ContentOp{"l", {page_x(x), page_y(y)}});
    current_x = x;
    current_y = y;
}

// PDF paths have no quadratic curve, so the same curve is written as a cubic, each control point
// lying two thirds of the way from an end to the quadratic one. From (0, 0) by (30, 60) to (60, 0)
// they are (20, 40) and (40, 40). The current point must already be set by an earlier call.
void GlyphPathBuilder::quad_to(float qx, float qy, float x, float y) {
    constexpr float two_thirds = 2.0f / 3.0f;
    const float c1x = current_x + two_thirds * (qx - current_x), c1y = current_y + two_thirds * (qy - current_y);
    const float c2x = x + two_thirds * (qx - x), c2y = y + two_thirds * (qy - y);
    cubic_to(c1x, c1y, c2x, c2y, x, y);
}

void GlyphPathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    operations.push_back(
        ContentOp{"c", {page_x(x1), page_y(y1), page_x(x2), page_y(y2), page_x(x), page_y(y)}});
    current_x = x;
    current_y = y;
}

void GlyphPathBuilder::close() { operations.push_back(ContentOp{"h", {}}); }

void PageCanvas::line(float x1, float y1, float x2, float y2, float width) {
    // The width is set for each stroke, so no line depends on what was drawn before it.
    operations.push_back(ContentOp{"w", {width}});
    operations.push_back(ContentOp{"m", {x1, page_height - y1}});
    operations.push_back(ContentOp{"l", {x2, page_height - y2}});
    operations.push_back(ContentOp{"S", {}});
}

void PageCanvas::curve(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float width) {
    operations.push_back(ContentOp{"w", {width}});
    // With a zero origin and scale 1, page_y adds the page height to its argument; passing -y
    // therefore gives page_height - y, as in line.
    GlyphPathBuilder path(operations, 0.0f, 0.0f, 1.0f);
    path.move_to(x0, -y0);
    path.cubic_to(x1, -y1, x2, -y2, x3, -y3);
    operations.push_back(ContentOp{"S", {}});
}

void PageCanvas::text(std::string_view text, float x, float y, float size) {
    auto codes = font_covers_text(text_font.get(), text);
    if (!codes) return;
    operations.push_back(ContentOp{"BT", {}});
    operations.push_back(ContentOp{"Tf", {name("F1"), size}});
    // The matrix places the baseline absolutely, unscaled and upright, so the position does not
    // depend on earlier text. The size comes from Tf alone.
    operations.push_back(ContentOp{"Tm", {1, 0, 0, 1, x, page_height - y}});
    operations.push_back(ContentOp{"Tj", {hex_string(std::move(*codes))}});
    operations.push_back(ContentOp{"ET", {}});
}

float PageCanvas::music_glyph(char32_t code_point, float x, float y, float staff_space, bool centred) {
    if (!music_font) return 0.0f;
    const auto glyph = music_font->glyph_for(code_point);
    if (!glyph) return 0.0f;
    // With a staff space of 6 and 1000 units per em the scale is 24 / 1000 = 0.024. An advance of
    // 500 units is then 12 points, and centring moves the origin 6 points left.
    const float scale = 4.0f * staff_space / static_cast<float>(music_font->units_per_em());
    const float advance = static_cast<float>(music_font->advance(*glyph)) * scale;
    if (centred) x -= advance / 2.0f;
    GlyphPathBuilder path(operations, x, y, scale);
    // One fill covers all contours together, so inner contours running the opposite way stay open
    // as holes. A glyph without contours adds no fill but still returns its advance.
    if (music_font->outline(*glyph, path)) operations.push_back(ContentOp{"f", {}});
    return advance;
}

std::vector<ContentOp> PageCanvas::take_page() {
    std::vector<ContentOp> page = std::move(operations);
    // A moved-from vector is valid but its content is unspecified; clear makes sure the next page
    // starts empty.
    operations.clear();
    return page;
}

}  // namespace velmora::pdf
