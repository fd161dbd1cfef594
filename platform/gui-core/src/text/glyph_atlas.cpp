/*
 * Packs glyph coverage into a page in memory and mirrors that page to a GL texture. `insert` looks
 * for a place and grows the page until one is found; at the size limit it marks the atlas full,
 * and `end_frame` then rebuilds. Growing and rebuilding both swap the page and raise the
 * generation, which tells galleys to make their quads again. With GL attached, a replaced page
 * passes through `retired_` for its last upload and `delete_next_` for deletion one upload later.
 */
#include "text/glyph_atlas.hpp"

#include <algorithm>
#include <cstring>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace velmora::gui::text_detail {

namespace {
// One texel of space around every glyph keeps linear filtering from bleeding.
constexpr int kPad = 1;
// Lies above the packed fields, which end at bit 55, so it cannot disturb them.
constexpr std::uint64_t kMarker = 1ull << 63;
}  // namespace

// The instance takes bits 40–55, the glyph 16–37, the size 2–15 and the offset 0–1. Instance 1,
// glyph 5, size 64 (16 pixels) and offset 2 give the marker plus 1 << 40, 5 << 16, 256 and 2.
// Values wider than their field are cut, so keys are distinct only for values that fit.
std::uint64_t atlas_key(std::uint32_t instance, std::uint32_t glyph, std::uint32_t size_q4, std::uint32_t bin) {
    return kMarker | (static_cast<std::uint64_t>(instance & 0xFFFFu) << 40) |
           (static_cast<std::uint64_t>(glyph & 0x3FFFFFu) << 16) | (static_cast<std::uint64_t>(size_q4 & 0x3FFFu) << 2) |
           (bin & 3u);
}

KeyParts unpack_key(std::uint64_t key) {
    return {static_cast<std::uint32_t>((key >> 40) & 0xFFFFu), static_cast<std::uint32_t>((key >> 16) & 0x3FFFFFu),
            static_cast<std::uint32_t>((key >> 2) & 0x3FFFu), static_cast<std::uint32_t>(key & 3u)};
}

GlyphAtlas::GlyphAtlas() {
    page_.width = kStartSize;
    page_.height = kStartSize;
    page_.pixels.assign(static_cast<std::size_t>(kStartSize) * kStartSize, 0);
}

GlyphAtlas::~GlyphAtlas() = default;

std::size_t GlyphAtlas::cpu_bytes() const {
    // Retired pages count too: growing 512 × 512 to 1024 × 512 with GL attached reports 786432
    // bytes until the next upload.
    std::size_t n = page_.pixels.size();
    for (const Page& p : retired_) n += p.pixels.size();
    return n;
}

const AtlasEntry* GlyphAtlas::find(std::uint64_t key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // The stamp decides whether `rebuild` keeps the glyph. The returned pointer holds until a
    // rebuild clears the map, since inserting other keys does not move entries.
    it->second.last_used_frame = frame_;
    return &it->second;
}

bool GlyphAtlas::place(Page& page, int w, int h, int& x, int& y) {
    // The padding goes on the right and bottom only, so `x` and `y` are the glyph's own corner.
    const int pw = w + kPad;
    const int ph = h + kPad;
    Shelf* best = nullptr;
    // Picks the lowest shelf that suits. On a shelf 16 high, a glyph of 10 fits (11 with padding,
    // limit 11 + 3 + 2 = 16), while one of 9 has a limit of 15 and goes elsewhere.
    for (Shelf& s : page.shelves) {
        // A shelf much taller than the glyph would waste its height.
        if (s.height >= ph && s.height <= ph + ph / 3 + 2 && s.x + pw <= page.width) {
            if (!best || s.height < best->height) best = &s;
        }
    }
    if (!best) {
        // Shelf heights in steps of 4 texels let slightly taller glyphs share a shelf.
        const int shelf_h = std::min((ph + 3) / 4 * 4, page.height - page.next_y);
        // Near the bottom the shelf is cut to the rows left, and may then be too low. On failure
        // `x` and `y` are untouched.
        if (shelf_h < ph || pw > page.width) return false;
        page.shelves.push_back({page.next_y, shelf_h, 0});
        page.next_y += shelf_h;
        // Taken after the push, which may have moved the shelves in memory.
        best = &page.shelves.back();
    }
    x = best->x;
    y = best->y;
    best->x += pw;
    return true;
}

const AtlasEntry* GlyphAtlas::insert(std::uint64_t key, const GlyphBitmap& bitmap) {
    AtlasEntry e;
    e.left = static_cast<std::int16_t>(bitmap.left);
    e.top = static_cast<std::int16_t>(bitmap.top);
    e.last_used_frame = frame_;
    // A glyph without pixels, such as a space, uses no room but still gets an entry, so the next
    // `find` hits.
    if (bitmap.width > 0 && bitmap.height > 0) {
        // Too big for even the largest page: refused without setting `full_`, because a rebuild
        // would not make it fit.
        if (bitmap.width + kPad > kMaxSize || bitmap.height + kPad > kMaxSize) return nullptr;
        int x = 0;
        int y = 0;
        // Ends because each growth enlarges a side until both reach the limit, where `grow`
        // returns false.
        while (!place(page_, bitmap.width, bitmap.height, x, y)) {
            if (!grow()) {
                full_ = true;
                return nullptr;
            }
        }
        for (int row = 0; row < bitmap.height; ++row)
            std::memcpy(&page_.pixels[static_cast<std::size_t>(y + row) * page_.width + x],
                        &bitmap.pixels[static_cast<std::size_t>(row) * bitmap.width], bitmap.width);
        // An empty range takes the glyph's rows as they are; otherwise the range widens to cover
        // both.
        if (page_.dirty_y1 <= page_.dirty_y0) {
            page_.dirty_y0 = y;
            page_.dirty_y1 = y + bitmap.height;
        } else {
            page_.dirty_y0 = std::min(page_.dirty_y0, y);
            page_.dirty_y1 = std::max(page_.dirty_y1, y + bitmap.height);
        }
        e.x = static_cast<std::uint16_t>(x);
        e.y = static_cast<std::uint16_t>(y);
        e.w = static_cast<std::uint16_t>(bitmap.width);
        e.h = static_cast<std::uint16_t>(bitmap.height);
    }
    return &(entries_[key] = e);
}

// Doubles the width, or the height when it is the shorter side; the old texels keep their
// coordinates, so the entries stay valid.
bool GlyphAtlas::grow() {
    if (page_.width >= kMaxSize && page_.height >= kMaxSize) return false;
    Page next;
    // The sizes run 512 × 512, 1024 × 512, 1024 × 1024, 2048 × 1024 and so on.
    next.width = page_.height < page_.width ? page_.width : std::min(page_.width * 2, kMaxSize);
    next.height = page_.height < page_.width ? std::min(page_.height * 2, kMaxSize) : page_.height;
    next.pixels.assign(static_cast<std::size_t>(next.width) * next.height, 0);
    for (int y = 0; y < page_.next_y; ++y)
        std::memcpy(&next.pixels[static_cast<std::size_t>(y) * next.width],
                    &page_.pixels[static_cast<std::size_t>(y) * page_.width], page_.width);
    // Each shelf keeps its fill position, so a wider page offers new room at the right end of the
    // old shelves.
    next.shelves = page_.shelves;
    next.next_y = page_.next_y;
    next.dirty_y0 = 0;
    next.dirty_y1 = page_.next_y;
    if (gl_) {
        retired_.push_back(std::move(page_));
        new_texture(next);
    }
    page_ = std::move(next);
    ++generation_;
    return true;
}

void GlyphAtlas::end_frame() {
    // Runs before the frame number moves on, so ages are measured against the frame that is
    // ending.
    if (full_) rebuild();
    ++frame_;
}

// A fresh page of the same size holding only the glyphs used in the last frames, copied
// from the old page; the rest are rasterised again when next used.
void GlyphAtlas::rebuild() {
    full_ = false;
    Page old = std::move(page_);
    page_ = Page{};
    page_.width = old.width;
    page_.height = old.height;
    page_.pixels.assign(static_cast<std::size_t>(old.width) * old.height, 0);
    std::vector<std::pair<std::uint64_t, AtlasEntry>> kept;
    for (const auto& [key, e] : entries_)
        if (e.last_used_frame + kKeepFrames > frame_) kept.emplace_back(key, e);
    // Tallest first packs the shelves tightest.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        // The key breaks ties, so the packing does not depend on the map's order.
        return a.second.h != b.second.h ? a.second.h > b.second.h : a.first < b.first;
    });
    entries_.clear();
    for (auto& [key, e] : kept) {
        // The copy carries the offsets and the last-used frame, so a glyph's age survives the
        // move.
        AtlasEntry moved = e;
        if (e.w > 0 && e.h > 0) {
            int x = 0;
            int y = 0;
            // An entry without room is dropped, but later, smaller ones are still tried.
            if (!place(page_, e.w, e.h, x, y)) continue;
            for (int row = 0; row < e.h; ++row)
                std::memcpy(&page_.pixels[static_cast<std::size_t>(y + row) * page_.width + x],
                            &old.pixels[static_cast<std::size_t>(e.y + row) * old.width + e.x], e.w);
            moved.x = static_cast<std::uint16_t>(x);
            moved.y = static_cast<std::uint16_t>(y);
        }
        entries_.emplace(key, moved);
    }
    page_.dirty_y0 = 0;
    page_.dirty_y1 = page_.next_y;
    if (gl_) {
        retired_.push_back(std::move(old));
        new_texture(page_);
    }
    ++generation_;
}

// Only reserves a name; the first `upload_page` gives it storage and sends the whole page.
void GlyphAtlas::new_texture(Page& page) {
    GLuint name = 0;
    glGenTextures(1, &name);
    page.texture = name;
    page.texture_sized = false;
}

void GlyphAtlas::attach_gl() {
    if (gl_) return;
    gl_ = true;
    new_texture(page_);
    page_.dirty_y0 = 0;
    page_.dirty_y1 = page_.next_y;
}

void GlyphAtlas::upload_page(Page& page) {
    if (page.texture == 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(page.texture));
    // Rows of one-byte texels lie back to back, without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!page.texture_sized) {
        // Coverage in the red channel, read as white with that alpha, which is what the
        // shader that draws every shape expects of a texture.
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, page.width, page.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     page.pixels.data());
        page.texture_sized = true;
    } else if (page.dirty_y1 > page.dirty_y0) {
        // Whole rows go up, so the data starts at the first dirty one: row 16 of a page 512 wide
        // is byte 8192.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, page.dirty_y0, page.width, page.dirty_y1 - page.dirty_y0, GL_RED,
                        GL_UNSIGNED_BYTE, &page.pixels[static_cast<std::size_t>(page.dirty_y0) * page.width]);
    }
    page.dirty_y0 = page.dirty_y1 = 0;
    // Back to GL's initial alignment; the caller's texture binding is restored as well.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

bool GlyphAtlas::upload() {
    if (!gl_) return false;
    // Deletes what the previous upload queued before queuing more, so a retired texture outlives
    // its last upload by one round.
    for (TextureId t : delete_next_) {
        const auto name = static_cast<GLuint>(t);
        glDeleteTextures(1, &name);
    }
    delete_next_.clear();
    for (Page& p : retired_) {
        upload_page(p);
        delete_next_.push_back(p.texture);
    }
    retired_.clear();
    upload_page(page_);
    gpu_bytes_ = page_.pixels.size();
    return true;
}

// Pixels and entries stay, so a later `attach_gl` can send the same page to a new texture.
void GlyphAtlas::detach_gl() {
    if (!gl_) return;
    for (TextureId t : delete_next_) {
        const auto name = static_cast<GLuint>(t);
        glDeleteTextures(1, &name);
    }
    delete_next_.clear();
    for (Page& p : retired_) {
        const auto name = static_cast<GLuint>(p.texture);
        glDeleteTextures(1, &name);
    }
    retired_.clear();
    const auto name = static_cast<GLuint>(page_.texture);
    glDeleteTextures(1, &name);
    page_.texture = 0;
    gpu_bytes_ = 0;
    gl_ = false;
}

}  // namespace velmora::gui::text_detail
