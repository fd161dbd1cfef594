/*
 * Opens font faces and answers the questions text layout asks of them. In an outline face,
 * HarfBuzz shapes the text with advances supplied by FreeType, and FreeType renders the glyphs; a
 * fixed-advance face computes everything from constants. Both give metrics, advances and offsets
 * as fractions of the em, while rasterize works in pixels. An outline face must pass open before
 * its other methods are called, and those share one buffer, one current size and one advance
 * cache, so calls on the same face must not overlap.
 */
#include "text/face.hpp"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_ADVANCES_H
#include <hb.h>

#include "velmora/base/utf8.hpp"

namespace velmora::gui::text_detail {

struct FaceLibrary {
    FT_Library ft = nullptr;
    // A failure is not reported here: ft stays null, and OutlineFace::open then returns false.
    FaceLibrary() { FT_Init_FreeType(&ft); }
    ~FaceLibrary() {
        if (ft) FT_Done_FreeType(ft);
    }
    FaceLibrary(const FaceLibrary&) = delete;
    FaceLibrary& operator=(const FaceLibrary&) = delete;
};

std::shared_ptr<FaceLibrary> make_face_library() { return std::make_shared<FaceLibrary>(); }

namespace {

// Short tags are padded with spaces and long ones cut to four characters, giving the packed form
// FreeType uses for its axis tags.
std::uint32_t tag_of(std::string_view tag) {
    char t[4] = {' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) t[i] = tag[i];
    return HB_TAG(t[0], t[1], t[2], t[3]);
}

// HarfBuzz positions are integers; shaping at 64 units per font unit keeps the
// fractional advances of variable instances.
constexpr int kSubunits = 64;

class OutlineFace final : public Face {
public:
    // Only stores its arguments. The work that can fail is in open.
    OutlineFace(std::shared_ptr<FaceLibrary> library, FontData data) : library_(std::move(library)), data_(std::move(data)) {}

    // open can stop halfway, so each handle is checked. The HarfBuzz objects go before the
    // FreeType face that their advance callback uses, and library_ and data_, being members,
    // outlive this body.
    ~OutlineFace() override {
        if (buffer_) hb_buffer_destroy(buffer_);
        if (font_) hb_font_destroy(font_);
        if (funcs_) hb_font_funcs_destroy(funcs_);
        if (hb_face_) hb_face_destroy(hb_face_);
        if (ft_face_) FT_Done_Face(ft_face_);
    }
    OutlineFace(const OutlineFace&) = delete;
    OutlineFace& operator=(const OutlineFace&) = delete;

    bool open() {
        if (data_.bytes.empty() || !library_->ft) return false;
        // FreeType and HarfBuzz both read the font bytes in place, so data_.bytes must stay
        // unchanged for the life of the face.
        if (FT_New_Memory_Face(library_->ft, data_.bytes.data(), static_cast<FT_Long>(data_.bytes.size()),
                               static_cast<FT_Long>(data_.index), &ft_face_) != 0) {
            ft_face_ = nullptr;
            return false;
        }
        // Fonts that hold only bitmaps are refused. The destructor releases ft_face_.
        if (!FT_IS_SCALABLE(ft_face_)) return false;
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data_.bytes.data()),
                                         static_cast<unsigned>(data_.bytes.size()), HB_MEMORY_MODE_READONLY,
                                         nullptr, nullptr);
        hb_face_ = hb_face_create(blob, data_.index);
        // hb_face_ keeps its own reference to the blob, so only the local one is dropped.
        hb_blob_destroy(blob);
        upem_ = static_cast<int>(hb_face_get_upem(hb_face_));
        if (upem_ <= 0) upem_ = 1000;
        hb_font_t* parent = hb_font_create(hb_face_);
        // A font with 1000 units per em gets a scale of 64000, so an advance of 500 units is 32000
        // and reads as 0.5 em after division.
        hb_font_set_scale(parent, upem_ * kSubunits, upem_ * kSubunits);
        // Has to come before the sub font, which copies the parent's scale and axis values when it
        // is created.
        apply_axes(parent);
        // Advances come from FreeType, so that text measures as FreeType draws it (it
        // rounds the varied advances of a variable instance to whole font units).
        font_ = hb_font_create_sub_font(parent);
        hb_font_destroy(parent);
        funcs_ = hb_font_funcs_create();
        hb_font_funcs_set_glyph_h_advance_func(funcs_, &OutlineFace::h_advance, this, nullptr);
        hb_font_funcs_make_immutable(funcs_);
        hb_font_set_funcs(font_, funcs_, this, nullptr);
        advances_.assign(static_cast<std::size_t>(std::max<FT_Long>(ft_face_->num_glyphs, 0)), kUnknownAdvance);
        buffer_ = hb_buffer_create();

        hb_font_extents_t ext{};
        const float unit = 1.0f / static_cast<float>(upem_ * kSubunits);
        if (hb_font_get_h_extents(font_, &ext) && ext.ascender != 0) {
            // HarfBuzz gives the descender as a negative number. The sign is turned so that
            // descent is positive: -200 of 1000 units becomes 0.2.
            metrics_.ascent = static_cast<float>(ext.ascender) * unit;
            metrics_.descent = -static_cast<float>(ext.descender) * unit;
            metrics_.line_gap = static_cast<float>(ext.line_gap) * unit;
        } else {
            const float em = static_cast<float>(ft_face_->units_per_EM);
            metrics_.ascent = static_cast<float>(ft_face_->ascender) / em;
            metrics_.descent = -static_cast<float>(ft_face_->descender) / em;
            // FreeType's height is the distance between baselines, so the gap is what ascent and
            // descent leave of it, but not less than 0.
            metrics_.line_gap = std::max(0.0f, static_cast<float>(ft_face_->height) / em - metrics_.ascent - metrics_.descent);
        }
        return true;
    }

    // Returns 0, the notdef glyph, when the font has no glyph for the character.
    std::uint32_t glyph_index(char32_t c) override {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(font_, c, &g) ? g : 0;
    }

    EmMetrics metrics() const override { return metrics_; }

    void shape(std::string_view text, std::uint32_t begin, std::uint32_t end, std::vector<ShapedGlyph>& out) override {
        hb_buffer_clear_contents(buffer_);
        // HarfBuzz gets the whole text with the run as a range, so it sees the characters around
        // the run, and clusters are byte offsets into the whole text. Glyphs are appended to
        // `out`, which is not cleared.
        hb_buffer_add_utf8(buffer_, text.data(), static_cast<int>(text.size()), begin, static_cast<int>(end - begin));
        hb_buffer_guess_segment_properties(buffer_);
        // Every language the GUI shows runs left to right.
        hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
        hb_shape(font_, buffer_, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, nullptr);
        const float unit = 1.0f / static_cast<float>(upem_ * kSubunits);
        for (unsigned i = 0; i < n; ++i)
            out.push_back({info[i].codepoint, info[i].cluster, static_cast<float>(pos[i].x_advance) * unit,
                           static_cast<float>(pos[i].x_offset) * unit, static_cast<float>(pos[i].y_offset) * unit});
    }

    float advance(std::uint32_t glyph) override {
        return static_cast<float>(hb_font_get_glyph_h_advance(font_, glyph)) / static_cast<float>(upem_ * kSubunits);
    }

    bool rasterize(std::uint32_t glyph, float px_size, int bin, GlyphBitmap& out) override {
        // Sizes are in 1/64 pixel, so 12.5 pixels is 800, and at 72 dpi a point equals a pixel.
        // The size is remembered only once FreeType accepts it, so a refused size is tried again.
        const auto size26 = static_cast<FT_F26Dot6>(std::lround(px_size * 64.0f));
        if (size26 != size26_) {
            if (FT_Set_Char_Size(ft_face_, 0, size26, 72, 72) != 0) return false;
            size26_ = size26;
        }
        // Each bin is a quarter of a pixel: bin 3 moves the outline 48/64, or 0.75 pixels, to the
        // right. The transform must be set before loading, which applies it. Light hinting adjusts
        // only the vertical direction, so the shift is kept.
        FT_Vector delta{static_cast<FT_Pos>(bin * 16), 0};
        FT_Set_Transform(ft_face_, nullptr, &delta);
        if (FT_Load_Glyph(ft_face_, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return false;
        FT_GlyphSlot slot = ft_face_->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bm = slot->bitmap;
        out.width = static_cast<int>(bm.width);
        out.height = static_cast<int>(bm.rows);
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
        // Other pixel formats give a blank bitmap of the right size and still count as success.
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return true;
        for (int y = 0; y < out.height; ++y) {
            // The pitch can differ from the width, so rows are copied one at a time into tightly
            // packed pixels.
            const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::copy(row, row + out.width, out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
        }
        return true;
    }

private:
    // The same design coordinates go to FreeType (outlines) and HarfBuzz (advances),
    // clamped to each axis's range; axes the font lacks are left out.
    static constexpr hb_position_t kUnknownAdvance = INT32_MIN;

    // HarfBuzz calls this for advances while shaping and from advance(). FreeType is asked once
    // per glyph, in unscaled font units, and the result is cached, including the 0 used after an
    // error. Glyphs outside the table are answered but not cached.
    static hb_position_t h_advance(hb_font_t*, void* self_ptr, hb_codepoint_t glyph, void*) {
        auto* self = static_cast<OutlineFace*>(self_ptr);
        if (glyph < self->advances_.size() && self->advances_[glyph] != kUnknownAdvance) return self->advances_[glyph];
        FT_Fixed units = 0;
        if (FT_Get_Advance(self->ft_face_, glyph, FT_LOAD_NO_SCALE, &units) != 0) units = 0;
        const auto pos = static_cast<hb_position_t>(units * kSubunits);
        if (glyph < self->advances_.size()) self->advances_[glyph] = pos;
        return pos;
    }

    void apply_axes(hb_font_t* font) {
        if (data_.axes.empty() || !FT_HAS_MULTIPLE_MASTERS(ft_face_)) return;
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(ft_face_, &mm) != 0) return;
        std::vector<FT_Fixed> coords(mm->num_axis);
        std::vector<hb_variation_t> variations;
        for (FT_UInt i = 0; i < mm->num_axis; ++i) {
            const FT_Var_Axis& axis = mm->axis[i];
            // Axes that data_.axes does not name stay at their default.
            coords[i] = axis.def;
            for (const AxisValue& v : data_.axes) {
                if (tag_of(v.tag) != axis.tag || !std::isfinite(v.value)) continue;
                // FreeType uses 16.16 fixed point, so 950 becomes 950 * 65536. On an axis that
                // ends at 900 it is clamped, and HarfBuzz receives the same 900.
                const auto fixed = static_cast<FT_Fixed>(std::lround(static_cast<double>(v.value) * 65536.0));
                coords[i] = std::clamp(fixed, axis.minimum, axis.maximum);
                variations.push_back({static_cast<hb_tag_t>(axis.tag), static_cast<float>(static_cast<double>(coords[i]) / 65536.0)});
            }
        }
        FT_Set_Var_Design_Coordinates(ft_face_, mm->num_axis, coords.data());
        FT_Done_MM_Var(library_->ft, mm);
        if (!variations.empty())
            hb_font_set_variations(font, variations.data(), static_cast<unsigned>(variations.size()));
    }

    std::shared_ptr<FaceLibrary> library_;
    FontData data_;
    FT_Face ft_face_ = nullptr;
    hb_face_t* hb_face_ = nullptr;
    hb_font_t* font_ = nullptr;
    hb_buffer_t* buffer_ = nullptr;
    hb_font_funcs_t* funcs_ = nullptr;
    std::vector<hb_position_t> advances_;
    int upem_ = 1000;
    EmMetrics metrics_;
    FT_F26Dot6 size26_ = 0;
};

// Characters the fixed-advance face draws no pixels for; they still advance by 0.5 em like the
// others.
bool is_blank(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B) || c < 0x20;
}

// The test face: exact metrics that do not depend on any font file.
class FixedAdvanceFace final : public Face {
public:
    // Every scalar value has a glyph; 0 stays the notdef glyph no scalar maps to.
    std::uint32_t glyph_index(char32_t c) override { return static_cast<std::uint32_t>(c) + 1; }
    EmMetrics metrics() const override { return {1.0f, 0.2f, 0.0f}; }

    void shape(std::string_view text, std::uint32_t begin, std::uint32_t end, std::vector<ShapedGlyph>& out) override {
        std::size_t i = begin;
        while (i < end) {
            // Taken before next_scalar moves i on, so the cluster is the byte where the character
            // begins, as in the outline face.
            const auto at = static_cast<std::uint32_t>(i);
            const char32_t c = base::utf8::next_scalar(text, i);
            out.push_back({glyph_index(c), at, 0.5f, 0.0f, 0.0f});
        }
    }

    float advance(std::uint32_t) override { return 0.5f; }
    // All glyphs with ink look alike, so they map to the single raster glyph 1, notdef included,
    // and blanks map to kNoPixels. rasterize checks for that value.
    std::uint32_t raster_glyph(std::uint32_t glyph) const override {
        return glyph != 0 && is_blank(static_cast<char32_t>(glyph - 1)) ? kNoPixels : 1;
    }

    bool rasterize(std::uint32_t glyph, float px_size, int, GlyphBitmap& out) override {
        out = {};
        if (glyph == kNoPixels) return true;
        // At 20 pixels this gives a solid box 8 wide and 14 high, 1 pixel from the left and
        // standing on the baseline. The minimum of 1 keeps it visible at tiny sizes.
        out.width = std::max(1, static_cast<int>(std::lround(px_size * 0.4f)));
        out.height = std::max(1, static_cast<int>(std::lround(px_size * 0.7f)));
        out.left = static_cast<int>(std::lround(px_size * 0.05f));
        out.top = out.height;
        out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 255);
        return true;
    }
};

}  // namespace

// Returns null when the data cannot be opened as a scalable font. The fixed-advance kind ignores
// both the library and the font bytes.
std::unique_ptr<Face> open_face(const std::shared_ptr<FaceLibrary>& library, const FontData& data) {
    if (data.kind == FontKind::fixed_advance) return make_fixed_advance_face();
    auto face = std::make_unique<OutlineFace>(library, data);
    if (!face->open()) return nullptr;
    return face;
}

std::unique_ptr<Face> make_fixed_advance_face() { return std::make_unique<FixedAdvanceFace>(); }

}  // namespace velmora::gui::text_detail
