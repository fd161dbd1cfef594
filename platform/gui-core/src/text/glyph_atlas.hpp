#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "text/face.hpp"
#include "velmora/gui/shape.hpp"

namespace velmora::gui::text_detail {

// Where a glyph's pixels are in the atlas page (texels) and where they sit relative to
// the pen position on the baseline (pixels, top up).
struct AtlasEntry {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::uint64_t last_used_frame = 0;
};

// Packs (font instance, glyph, size in quarter pixels, quarter-pixel offset) into a key
// that is never 0.
std::uint64_t atlas_key(std::uint32_t instance, std::uint32_t glyph, std::uint32_t size_q4, std::uint32_t bin);
struct KeyParts {
    std::uint32_t instance;
    std::uint32_t glyph;
    std::uint32_t size_q4;
    std::uint32_t bin;
};
KeyParts unpack_key(std::uint64_t key);

// Coverage texels of the glyphs in use: one 8-bit page packed in shelves, grown by
// doubling (width, then height) up to 4096 × 4096. When even that is full, glyphs that
// do not fit are left out (drawn as nothing) until `end_frame` rebuilds the page from the
// glyphs used in the last frames. Every growth or rebuild starts a new generation (and,
// with GL attached, a new texture); the old page's texture lives until the next upload
// after it, so quads made for it stay right for the frame that made them.
class GlyphAtlas {
public:
    static constexpr int kStartSize = 512;
    static constexpr int kMaxSize = 4096;
    // Glyphs unused for this many frames are left out of a rebuild.
    static constexpr std::uint64_t kKeepFrames = 120;

    GlyphAtlas();
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The entry of `key`, marked used this frame; null when absent.
    const AtlasEntry* find(std::uint64_t key);
    // Places `bitmap` under `key`; null when the page is full (a rebuild follows).
    const AtlasEntry* insert(std::uint64_t key, const GlyphBitmap& bitmap);

    void end_frame();
    std::uint64_t generation() const { return generation_; }
    int width() const { return page_.width; }
    int height() const { return page_.height; }
    std::size_t glyph_count() const { return entries_.size(); }
    std::size_t cpu_bytes() const;
    std::size_t gpu_bytes() const { return gpu_bytes_; }
    bool full() const { return full_; }

    TextureId texture() const { return page_.texture; }
    void attach_gl();
    bool upload();
    void detach_gl();

private:
    struct Shelf {
        int y = 0;
        int height = 0;
        int x = 0;
    };
    struct Page {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
        std::vector<Shelf> shelves;
        int next_y = 0;
        // Texels changed since the last upload: rows [dirty_y0, dirty_y1).
        int dirty_y0 = 0;
        int dirty_y1 = 0;
        TextureId texture = 0;
        bool texture_sized = false;
    };

    bool place(Page& page, int w, int h, int& x, int& y);
    bool grow();
    void rebuild();
    void new_texture(Page& page);
    void upload_page(Page& page);

    Page page_;
    std::vector<Page> retired_;           // pages whose last changes still go up
    std::vector<TextureId> delete_next_;  // textures of pages uploaded for the last time
    std::unordered_map<std::uint64_t, AtlasEntry> entries_;
    std::uint64_t frame_ = 1;
    std::uint64_t generation_ = 1;
    std::size_t gpu_bytes_ = 0;
    bool gl_ = false;
    bool full_ = false;
};

}  // namespace velmora::gui::text_detail
