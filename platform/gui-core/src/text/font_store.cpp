/*
 * Turns text with per-range formats into rows of positioned glyphs, and those rows into textured
 * quads. The hash functions give the cache key, cached and cached_simple look it up, and lay_out
 * builds a new galley: it picks a font per character, shapes runs, breaks rows and rasterises what
 * they draw. paint_glyphs then maps each glyph's key to a rectangle in the atlas. Faces, families,
 * cached galleys and the atlas are state shared by all these steps. Galleys hold glyph keys rather
 * than atlas positions, so they can be painted after the atlas has changed. end_frame drops the
 * galleys not looked up in the frame.
 */
#include "text/font_store.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "velmora/base/utf8.hpp"

namespace velmora::gui::text_detail {

namespace {

// Tolerance in points for the width tests in lay_out. Pen positions are sums of floats, so text
// given exactly its own measured width could otherwise wrap on a rounding error.
constexpr float kFitSlack = 1e-3f;

// Spaces allow a break after them and may hang past the right edge of a row. U+00A0 is not in the
// set, so it gives no chance to break.
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000 || (c >= 0x2000 && c <= 0x200A); }

// Ideographs, kana, hangul and full-width forms: a row may break between any two.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Closing punctuation stays with what it closes, opening with what it opens.
bool no_break_before(char32_t c) {
    // These marks overrule both reasons for a break in lay_out, a preceding space included: in "a
    // )" no break is offered before the bracket.
    switch (c) {
    case U'、': case U'。': case U'，': case U'．': case U'！': case U'？': case U'）': case U'」':
    case U'』': case U'】': case U'〉': case U'》': case U'：': case U'；': case U'ー': case U'…':
    case U',': case U'.': case U'!': case U'?': case U')': case U':': case U';':
        return true;
    default:
        return false;
    }
}
bool no_break_after(char32_t c) {
    switch (c) {
    case U'（': case U'「': case U'『': case U'【': case U'〈': case U'《': case U'(':
        return true;
    default:
        return false;
    }
}

// NaN, infinite and negative sizes become 0, which lay_out treats as a glyph without pixels. The
// upper limit keeps one huge size from asking for huge bitmaps.
float sane_size(float size) {
    if (!std::isfinite(size) || size < 0.0f) return 0.0f;
    return std::min(size, 2048.0f);
}

// The result depends on the order of the calls, since h is fed back through the shifts. hash_job
// and hash_simple_job must therefore mix the same values in the same order.
void mix(std::uint64_t& h, std::uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); }

// The whole pixel left of a pen position and the quarter-pixel step past it.
void pixel_pen(float x_px, int& ix, std::uint32_t& bin) {
    // floor rather than a cast, so that negative positions work too: -0.3 gives pixel -1 and step
    // 3. A fraction that rounds up to a full pixel carries over: 10.9 is 3.6 quarters, rounds to 4
    // and becomes pixel 11, step 0, which keeps bin in 0 to 3.
    const float fl = std::floor(x_px);
    ix = static_cast<int>(fl);
    auto q = static_cast<int>(std::lround((x_px - fl) * 4.0f));
    if (q >= 4) {
        ++ix;
        q = 0;
    }
    bin = static_cast<std::uint32_t>(q);
}

// Pixel size in quarter pixels, so that nearly equal sizes share one bitmap: 13.1 px gives 52,
// which is rasterised at 13.0. The clamp keeps the value above zero and within 14 bits.
std::uint32_t size_q4(float px) {
    return static_cast<std::uint32_t>(std::clamp<long>(std::lround(px * 4.0f), 1, 0x3FFF));
}

// A static object, because format_of in lay_out hands out references to it when a job has no
// sections.
const TextFormat& default_format() {
    static const TextFormat f{};
    return f;
}

// Half-open byte range with one format. lay_out builds these in ascending order, without overlap
// and covering the whole text.
struct Span {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t section;
};

// A glyph of one paragraph before it is put in rows; x is the pen position from the
// paragraph's start.
struct PGlyph {
    // Counted from the start of the paragraph, not the row. Rows subtract the x of their first
    // glyph, so breaking a paragraph needs no second shaping.
    float x = 0.0f;
    float advance = 0.0f;
    float x_off = 0.0f;
    float y_off = 0.0f;
    float size = 0.0f;  // points, with the font's scale
    std::uint32_t byte = 0;
    std::uint32_t section = 0;
    std::uint32_t glyph = 0;
    std::uint16_t instance = 0;
    // False for the further glyphs of a cluster. Rows are cut at cluster starts, so glyphs that
    // were shaped together stay together.
    bool cluster_start = true;
    bool space = false;
    bool break_before = false;
    bool blank = false;  // a control character: no pixels
};

}  // namespace

namespace {

void mix_section(std::uint64_t& h, std::uint32_t begin, std::uint32_t end, const FontId& font,
                 const std::optional<Color32>& colour, bool strong) {
    // Begin and end fill separate halves of one word, so two different ranges cannot give the same
    // value here.
    mix(h, (static_cast<std::uint64_t>(begin) << 32) | end);
    mix(h, std::bit_cast<std::uint32_t>(font.size));
    mix(h, std::hash<std::string_view>{}(font.family));
    const Color32 c = colour.value_or(Color32{});
    // The has_value bit keeps "no colour set" apart from an explicit colour equal to Color32{},
    // since both give the same c.
    mix(h, (static_cast<std::uint64_t>(colour.has_value()) << 40) | (static_cast<std::uint64_t>(strong) << 32) |
               (std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) | c.a);
}

void mix_wrap(std::uint64_t& h, const TextWrapping& wrap, float pixels_per_point) {
    mix(h, std::bit_cast<std::uint32_t>(wrap.max_width));
    // Three fields share one word: the row limit in the upper half, the flag in bit 31 and the
    // overflow character below it. A Unicode scalar needs at most 21 bits, so it does not reach
    // the flag.
    mix(h, (static_cast<std::uint64_t>(wrap.max_rows) << 32) | (static_cast<std::uint64_t>(wrap.break_anywhere) << 31) |
               wrap.overflow);
    mix(h, std::bit_cast<std::uint32_t>(pixels_per_point));
}

}  // namespace

std::uint64_t hash_job(std::string_view text, std::span<const LayoutSection> sections, const TextWrapping& wrap,
                       float pixels_per_point) {
    std::uint64_t h = std::hash<std::string_view>{}(text);
    for (const LayoutSection& s : sections) mix_section(h, s.begin, s.end, s.format.font, s.format.colour, s.format.strong);
    mix_wrap(h, wrap, pixels_per_point);
    return h;
}

std::uint64_t hash_simple_job(std::string_view text, const FontId& font, const std::optional<Color32>& colour,
                              float pixels_per_point) {
    std::uint64_t h = std::hash<std::string_view>{}(text);
    // Stands in for one section that covers the whole text and is not strong. Any change to what
    // hash_job mixes has to be made here as well, or simple jobs stop matching their cached
    // galleys.
    mix_section(h, 0, static_cast<std::uint32_t>(text.size()), font, colour, false);
    mix_wrap(h, TextWrapping{}, pixels_per_point);
    return h;
}

const std::shared_ptr<const Galley>* FontStore::cached_simple(std::uint64_t hash, std::string_view text,
                                                              const FontId& font,
                                                              const std::optional<Color32>& colour) {
    // A matching hash is not proof of a matching job, so the contents are compared before the
    // galley is handed out. The returned pointer refers into the map and holds until that entry is
    // erased, which rebuild_families and end_frame can do.
    auto it = galleys.find(hash);
    if (it == galleys.end()) return nullptr;
    const LayoutJob& job = it->second.galley->job();
    if (job.sections.size() != 1 || job.text != text) return nullptr;
    const LayoutSection& s = job.sections[0];
    if (s.format.font.size != font.size || s.format.font.family != font.family || s.format.colour != colour ||
        s.format.strong || s.begin != 0 || s.end != text.size() || !(job.wrap == TextWrapping{}))
        return nullptr;
    // Marks the entry as used, so that end_frame keeps it for another frame.
    it->second.last_used_frame = frame;
    return &it->second.galley;
}

FontStore::FontStore() : library(make_face_library()) {
    // The built-in box face goes in first and so gets index 0, the value of box_instance. With it
    // box_family has an instance from the start, which family, pick and metrics_of rely on.
    faces.push_back(make_fixed_advance_face());
    tweaks.push_back({});
    box_instance = 0;
    box_family.instances = {box_instance};
    rebuild_families();
}

std::uint16_t FontStore::open_instance(const FontData& data) {
    // A font that does not open still takes an index, with a null face. That keeps faces and
    // tweaks in step, and rebuild_families leaves such instances out.
    faces.push_back(open_face(library, data));
    tweaks.push_back(data.tweak);
    return static_cast<std::uint16_t>(faces.size() - 1);
}

void FontStore::rebuild_families() {
    // Family objects are made anew, so references and pointers to the old ones, and their cached
    // picks, end here.
    families.clear();
    for (const auto& [name, fonts] : current.families) {
        Family& fam = families[name];
        // Keeps the listed order, which is the order of fallback in pick. Names without an
        // instance or with a null face are skipped, so a family can end up empty; family() deals
        // with that.
        for (const std::string& font : fonts) {
            auto it = instance_of.find(font);
            if (it != instance_of.end() && faces[it->second]) fam.instances.push_back(it->second);
        }
    }
    // Cached galleys were laid out with the old choice of fonts and have to go. Those still held
    // elsewhere keep valid keys, because instances are not renumbered.
    box_family.picks.clear();
    galleys.clear();
}

Family& FontStore::family(std::string_view name) {
    // Falls back from the named family to the proportional one and then to the box. The result has
    // at least one instance, so callers may use front() without a check.
    auto it = families.find(name);
    if (it != families.end() && !it->second.instances.empty()) return it->second;
    it = families.find(kProportional);
    if (it != families.end() && !it->second.instances.empty()) return it->second;
    return box_family;
}

std::uint16_t FontStore::pick(Family& fam, char32_t c) {
    auto it = fam.picks.find(c);
    if (it != fam.picks.end()) return it->second;
    // When no font has the character, the first one stands and shows its own missing glyph. That
    // outcome is cached as well, so the search runs once per character and family.
    std::uint16_t chosen = fam.instances.front();
    for (std::uint16_t inst : fam.instances) {
        if (faces[inst]->glyph_index(c) != 0) {
            chosen = inst;
            break;
        }
    }
    fam.picks.emplace(c, chosen);
    return chosen;
}

RowMetrics FontStore::metrics_of(const FontId& font) {
    // Row metrics come from the family's first font alone, so a character taken from a fallback
    // font does not change the row height. With ascent 0.8, descent 0.2, scale 1 and size 20 the
    // result is 16 and 4.
    const std::uint16_t inst = family(font.family).instances.front();
    const float size = sane_size(font.size) * tweaks[inst].scale;
    const EmMetrics m = faces[inst]->metrics();
    return {m.ascent * size, m.descent * size, m.line_gap * size};
}

std::shared_ptr<const Galley> FontStore::cached(std::uint64_t hash, std::string_view text,
                                                std::span<const LayoutSection> sections, const TextWrapping& wrap) {
    auto it = galleys.find(hash);
    if (it == galleys.end()) return nullptr;
    const LayoutJob& job = it->second.galley->job();
    // Guards against two jobs with the same hash. The four-iterator form of equal also compares
    // the number of sections.
    if (job.text != text || !std::equal(job.sections.begin(), job.sections.end(), sections.begin(), sections.end()) ||
        !(job.wrap == wrap))
        return nullptr;
    it->second.last_used_frame = frame;
    return it->second.galley;
}

const AtlasEntry* FontStore::glyph_entry(std::uint64_t key) {
    if (const AtlasEntry* e = atlas.find(key)) return e;
    const KeyParts parts = unpack_key(key);
    GlyphBitmap bitmap;
    // On failure the bitmap is reset, which discards anything half written, and the key goes to
    // the atlas with an empty bitmap. paint_glyphs skips entries without width or height.
    if (parts.instance >= faces.size() || !faces[parts.instance] ||
        !faces[parts.instance]->rasterize(parts.glyph, static_cast<float>(parts.size_q4) * 0.25f,
                                          static_cast<int>(parts.bin), bitmap))
        bitmap = {};
    return atlas.insert(key, bitmap);
}

// Works paragraph by paragraph: find the line feed, shape runs, mark break chances, then cut rows
// until the text or the row limit ends. The result is not entered in galleys here; that is up to
// the caller.
std::shared_ptr<Galley> FontStore::lay_out(const LayoutJob& job, const std::shared_ptr<FontStore>& owner) {
    auto galley = std::make_shared<Galley>();
    galley->job_ = job;
    galley->pixels_per_point_ = pixels_per_point;
    galley->store_ = owner;
    const std::string_view text = galley->job_.text;
    const auto len = static_cast<std::uint32_t>(text.size());
    const TextWrapping& wrap = job.wrap;
    // NaN means no limit, as comparisons with it would fail in unclear ways. A negative width
    // becomes 0, and then a row still takes one cluster, so the layout moves on.
    const float max_w = std::isnan(wrap.max_width) ? INFINITY : std::max(wrap.max_width, 0.0f);
    const std::uint32_t max_rows = std::max<std::uint32_t>(wrap.max_rows, 1);
    const float ppp = pixels_per_point;

    // Sections cover the text; a gap takes the section before it.
    std::vector<Span> spans;
    const auto section_count = static_cast<std::uint32_t>(job.sections.size());
    {
        std::uint32_t cursor = 0;
        for (std::uint32_t i = 0; i < section_count; ++i) {
            // Clamping to cursor gives overlapping bytes to the earlier section. For 10 bytes with
            // sections [2,4) and [6,8) the spans are [0,2), [2,4) and [4,6) with section 0, then
            // [6,8) and [8,10) with section 1.
            const std::uint32_t b = std::clamp(job.sections[i].begin, cursor, len);
            const std::uint32_t e = std::clamp(job.sections[i].end, b, len);
            if (b > cursor) spans.push_back({cursor, b, i == 0 ? 0 : i - 1});
            if (e > b) spans.push_back({b, e, i});
            cursor = e;
        }
        // Empty text still gets one span, so spans[span_at] can be read without a check.
        if (cursor < len || spans.empty()) spans.push_back({cursor, len, section_count == 0 ? 0 : section_count - 1});
    }
    auto format_of = [&](std::uint32_t s) -> const TextFormat& {
        return section_count == 0 ? default_format() : job.sections[s].format;
    };
    const std::uint32_t format_count = std::max<std::uint32_t>(section_count, 1);
    // These pointers stay good during the layout, because pick changes a family's picks but not
    // the map that holds the families.
    std::vector<Family*> section_family(format_count);
    std::vector<RowMetrics> section_metrics(format_count);
    for (std::uint32_t s = 0; s < format_count; ++s) {
        section_family[s] = &family(format_of(s).font.family);
        section_metrics[s] = metrics_of(format_of(s).font);
    }

    std::vector<PGlyph> glyphs;
    std::vector<ShapedGlyph> shaped;
    std::string scratch;
    float top = 0.0f;
    float width = 0.0f;
    std::uint32_t rows_made = 0;
    bool done = false;
    // Moves forward only, across all paragraphs, so the spans are walked once for the whole text.
    std::size_t span_at = 0;

    // Appends one run to out, converts ems to points and advances pen, so consecutive runs join
    // up. Clusters are offsets into src, which for the overflow character is not the job's text.
    auto shape_run = [&](std::string_view src, std::uint32_t b, std::uint32_t e, std::uint32_t section,
                         std::uint16_t inst, float& pen, std::vector<PGlyph>& out) {
        shaped.clear();
        faces[inst]->shape(src, b, e, shaped);
        const float size = sane_size(format_of(section).font.size) * tweaks[inst].scale;
        for (std::size_t k = 0; k < shaped.size(); ++k) {
            const ShapedGlyph& sg = shaped[k];
            PGlyph g;
            g.x = pen;
            g.advance = sg.x_advance * size;
            g.x_off = sg.x_offset * size;
            g.y_off = sg.y_offset * size;
            g.size = size;
            g.byte = sg.cluster;
            g.section = section;
            g.glyph = sg.glyph;
            g.instance = inst;
            g.cluster_start = k == 0 || sg.cluster != shaped[k - 1].cluster;
            pen += g.advance;
            out.push_back(g);
        }
    };

    auto emit_glyph = [&](const PGlyph& g, float x, float baseline) {
        const TextFormat& f = format_of(g.section);
        const FontTweak& tw = tweaks[g.instance];
        GalleyGlyph out;
        // Screen y points down and font offsets point up, hence the minus. The tweak's factor
        // applies to the requested size, without the tweak's scale.
        out.pos = {x + g.x_off, baseline - g.y_off + tw.y_offset_factor * sane_size(f.font.size) + tw.y_offset};
        out.advance = g.advance;
        out.byte_index = g.byte;
        out.section = g.section;
        const std::uint32_t raster = faces[g.instance]->raster_glyph(g.glyph);
        // Glyphs that draw nothing are still recorded, since they hold an advance and a byte
        // index, but keep their default key.
        if (raster != kNoPixels && !g.blank && g.size > 0.0f) {
            int ix = 0;
            std::uint32_t bin = 0;
            pixel_pen(out.pos.x * ppp, ix, bin);
            out.atlas_key = atlas_key(g.instance, raster, size_q4(g.size * ppp), bin);
            glyph_entry(out.atlas_key);
        }
        galley->glyphs_.push_back(out);
    };

    // Each pass takes the bytes up to the next line feed. For "ab\r\ncd" the first has pb 0, pe 3
    // and shaped_end 2, the second starts at 4. Text that ends in a line feed gets one more, empty
    // paragraph and with it an empty row.
    std::uint32_t pb = 0;
    while (!done) {
        std::uint32_t pe = pb;
        while (pe < len && text[pe] != '\n') ++pe;
        const bool more_after = pe < len;
        // A carriage return before the line feed ends the row with it.
        const std::uint32_t shaped_end = pe > pb && text[pe - 1] == '\r' ? pe - 1 : pe;

        // Runs of one section and one font, shaped in order.
        glyphs.clear();
        float pen = 0.0f;
        {
            while (span_at + 1 < spans.size() && spans[span_at].end <= pb) ++span_at;
            std::size_t i = pb;
            std::uint32_t run_begin = pb;
            std::uint32_t run_section = spans[span_at].section;
            std::uint16_t run_inst = 0;
            bool have_run = false;
            while (i < shaped_end) {
                // Taken before next_scalar moves i, so a run ends and the next begins on the first
                // byte of the character that differs.
                const auto at = static_cast<std::uint32_t>(i);
                while (span_at + 1 < spans.size() && spans[span_at].end <= at) ++span_at;
                const std::uint32_t section = spans[span_at].section;
                const char32_t c = base::utf8::next_scalar(text, i);
                const std::uint16_t inst = pick(*section_family[section], c);
                if (have_run && (section != run_section || inst != run_inst)) {
                    shape_run(text, run_begin, at, run_section, run_inst, pen, glyphs);
                    run_begin = at;
                }
                run_section = section;
                run_inst = inst;
                have_run = true;
            }
            if (have_run) shape_run(text, run_begin, shaped_end, run_section, run_inst, pen, glyphs);
        }
        // Control characters draw nothing; a tab advances as four spaces.
        char32_t prev_c = 0;
        bool respace = false;
        for (std::size_t k = 0; k < glyphs.size(); ++k) {
            PGlyph& g = glyphs[k];
            std::size_t at = g.byte;
            const char32_t c = at < len ? base::utf8::next_scalar(text, at) : 0;
            // Shaping gave these characters whatever the font holds for them, so the advance is
            // replaced and the positions after them have to be worked out again.
            if (c < 0x20 && g.cluster_start) {
                Face& face = *faces[g.instance];
                g.advance = c == U'\t' ? 4.0f * face.advance(face.glyph_index(U' ')) * g.size : 0.0f;
                g.blank = true;
                respace = true;
            }
            g.space = is_space(c);
            if (!g.cluster_start) continue;
            if (k > 0) {
                // The break comes before the first character after a run of spaces, so the spaces
                // stay at the end of the upper row.
                const bool after_space = glyphs[k - 1].space && !g.space;
                g.break_before =
                    (after_space || is_cjk(c) || is_cjk(prev_c)) && !no_break_before(c) && !no_break_after(prev_c);
            }
            prev_c = c;
        }
        if (respace) {
            // pen is rebuilt along with the positions, because it serves below as the paragraph's
            // full width.
            pen = 0.0f;
            for (PGlyph& g : glyphs) {
                g.x = pen;
                pen += g.advance;
            }
        }

        const std::size_t n = glyphs.size();
        // A paragraph without glyphs takes its height from the section at its place in the text,
        // so blank lines follow the surrounding format.
        const RowMetrics empty_metrics = section_metrics[spans[span_at].section];
        auto x_at = [&](std::size_t k) { return k < n ? glyphs[k].x : pen; };
        std::size_t s = 0;
        // Runs at least once, which is what gives an empty paragraph its row.
        do {
            const bool last_allowed = rows_made + 1 >= max_rows;
            const float x0 = x_at(s);
            std::size_t e = n;
            std::size_t last_break = 0;
            // With glyphs 6 wide and max_w 55, "aaa bbb ccc" overflows at glyph 9, which would end
            // at 60. The last break chance is glyph 8, so the row is "aaa bbb "; with
            // break_anywhere it is cut at 9 and keeps one c.
            for (std::size_t i = s; i < n; ++i) {
                if (i > s && glyphs[i].break_before) last_break = i;
                if (glyphs[i].space) continue;
                if (glyphs[i].x + glyphs[i].advance - x0 > max_w + kFitSlack && i > s) {
                    // Steps back to the start of the cluster that overflows. If that cluster opens
                    // the row, the cut goes after it instead: an empty row would leave s unchanged
                    // and the loop would not end.
                    std::size_t j = i;
                    while (j > s && !glyphs[j].cluster_start) --j;
                    if (j == s) {
                        j = s + 1;
                        while (j < n && !glyphs[j].cluster_start) ++j;
                    }
                    e = (wrap.break_anywhere || last_break <= s) ? j : last_break;
                    break;
                }
            }
            std::size_t row_end = e;
            bool elide = false;
            float row_width = 0.0f;
            // Text remains but no row does, so layout stops here. Without an overflow character
            // the rest is dropped and the row is not marked as elided.
            if (last_allowed && (e < n || more_after)) {
                done = true;
                elide = wrap.overflow != 0;
                if (!elide) row_end = e;
            }
            std::vector<PGlyph> tail;
            if (elide) {
                // The overflow character takes the format of the row's first glyph, or of the
                // current span if the row has none.
                const std::uint32_t section = s < n ? glyphs[s].section : spans[span_at].section;
                scratch.clear();
                base::utf8::append(scratch, wrap.overflow);
                float tail_pen = 0.0f;
                shape_run(scratch, 0, static_cast<std::uint32_t>(scratch.size()), section,
                          pick(*section_family[section], wrap.overflow), tail_pen, tail);
                // The longest prefix that leaves room for the overflow character.
                std::size_t k = s;
                // Adds whole clusters while the overflow character still fits behind them. In the
                // example above with a 6 wide character, x 48 + 6 fits in 55 and 54 + 6 does not,
                // so the cut is at glyph 8 and the row is 54 wide. If nothing fits, the row holds
                // the overflow character alone.
                while (true) {
                    std::size_t next = k + 1;
                    while (next < n && !glyphs[next].cluster_start) ++next;
                    if (k >= n || x_at(next) - x0 + tail_pen > max_w + kFitSlack) break;
                    k = next;
                }
                row_end = std::min(k, n);
                const float tail_x = x_at(row_end) - x0;
                for (PGlyph& t : tail) {
                    t.x += tail_x;
                    // Replaces the offset into scratch with the place where the text was cut, so
                    // byte_index refers to the job's text again.
                    t.byte = row_end < n ? glyphs[row_end].byte : shaped_end;
                }
                row_width = tail_x + tail_pen;
            } else if (row_end < n) {
                // Spaces at the cut do not count towards the width: "aaa bbb " measures 42, not
                // 48. The last row of a paragraph does include its trailing spaces.
                for (std::size_t i = s; i < row_end; ++i)
                    if (!glyphs[i].space) row_width = std::max(row_width, glyphs[i].x + glyphs[i].advance - x0);
            } else {
                row_width = pen - x0;
            }

            RowMetrics m{};
            bool any = false;
            // Takes the largest of each metric separately, so a row with mixed sizes has room for
            // its tallest ascent and its deepest descent on one baseline.
            auto take = [&](const PGlyph& g) {
                const RowMetrics& sm = section_metrics[g.section];
                m.ascent = std::max(m.ascent, sm.ascent);
                m.descent = std::max(m.descent, sm.descent);
                m.line_gap = std::max(m.line_gap, sm.line_gap);
                any = true;
            };
            for (std::size_t i = s; i < row_end; ++i) take(glyphs[i]);
            for (const PGlyph& t : tail) take(t);
            if (!any) m = empty_metrics;

            GalleyRow row;
            row.top = top;
            row.height = m.height();
            // Half of the line gap goes above the ascent: with top 0, gap 4 and ascent 16 the
            // baseline is at 18.
            row.baseline = top + m.line_gap * 0.5f + m.ascent;
            row.width = row_width;
            // Must be read before the glyphs are emitted, as glyph_count is the growth of the list
            // since then.
            row.first_glyph = static_cast<std::uint32_t>(galley->glyphs_.size());
            row.byte_begin = s < n ? glyphs[s].byte : shaped_end;
            row.byte_end = row_end < n ? glyphs[row_end].byte : shaped_end;
            for (std::size_t i = s; i < row_end; ++i) emit_glyph(glyphs[i], glyphs[i].x - x0, row.baseline);
            for (const PGlyph& t : tail) emit_glyph(t, t.x, row.baseline);
            row.glyph_count = static_cast<std::uint32_t>(galley->glyphs_.size()) - row.first_glyph;
            row.elided = elide;
            // Set on the last row of a paragraph, and only when another paragraph follows in the
            // galley.
            row.ends_with_newline = row_end >= n && more_after && !done;
            galley->elided_ = galley->elided_ || elide;
            galley->rows_.push_back(row);
            top += row.height;
            width = std::max(width, row_width);
            ++rows_made;
            s = row_end;
        } while (!done && s < n);
        if (!more_after) break;
        pb = pe + 1;
    }
    galley->size_ = {width, top};
    return galley;
}

std::shared_ptr<const GalleyGlyphs> FontStore::paint_glyphs(const Galley& galley, const GalleyColours& colours) {
    // Rasterise first: a growing atlas changes the page every quad below refers to.
    for (const GalleyGlyph& g : galley.glyphs())
        if (g.atlas_key) glyph_entry(g.atlas_key);
    auto out = std::make_shared<GalleyGlyphs>();
    // Texture and dimensions are read after the loop above, when the glyphs this galley needs have
    // been requested.
    out->texture = atlas.texture();
    out->bounds = Rect::nothing();
    out->quads.reserve(galley.glyphs().size());
    // The galley's own scale rather than the store's current one, because its keys were made with
    // it.
    const float ppp = galley.pixels_per_point();
    const float inv = 1.0f / ppp;
    const float tw = 1.0f / static_cast<float>(atlas.width());
    const float th = 1.0f / static_cast<float>(atlas.height());
    const auto& sections = galley.job().sections;
    for (const GalleyGlyph& g : galley.glyphs()) {
        if (!g.atlas_key) continue;
        const AtlasEntry* e = atlas.find(g.atlas_key);
        if (!e || e->w == 0 || e->h == 0) continue;
        int ix = 0;
        std::uint32_t bin = 0;
        // Has to split the position just as emit_glyph did, since the bitmap was rasterised for
        // that step. At scale 2, x 10.2 is pixel 20.4, so ix is 20 and bin 2; with left 1 the quad
        // starts at 21 / 2 = 10.5 points.
        pixel_pen(g.pos.x * ppp, ix, bin);
        // Vertical positions snap to whole pixels, as bitmaps are shifted by quarter steps in x
        // alone.
        const auto iy = static_cast<int>(std::lround(g.pos.y * ppp));
        const Vec2 min{static_cast<float>(ix + e->left) * inv, static_cast<float>(iy - e->top) * inv};
        const Rect rect{min, min + Vec2{static_cast<float>(e->w) * inv, static_cast<float>(e->h) * inv}};
        const Rect uv{{static_cast<float>(e->x) * tw, static_cast<float>(e->y) * th},
                      {static_cast<float>(e->x + e->w) * tw, static_cast<float>(e->y + e->h) * th}};
        Color32 colour = colours.fallback;
        // The bounds test covers jobs without sections, whose glyphs carry section 0. Otherwise a
        // colour set in the format comes first, then the strong colour, then the fallback.
        if (!colours.override_all && g.section < sections.size()) {
            const TextFormat& f = sections[g.section].format;
            colour = f.colour.value_or(f.strong ? colours.strong : colours.fallback);
        }
        out->quads.push_back({rect, uv, colour});
        out->bounds = out->bounds.union_with(rect);
    }
    return out;
}

void FontStore::end_frame() {
    // Keeps what was used in the frame now ending: in frame 7 an entry last used in 6 goes. This
    // has to run before the counter moves on, or every entry would look old. Galleys still held
    // elsewhere live on through their shared pointer.
    std::erase_if(galleys, [&](const auto& kv) { return kv.second.last_used_frame < frame; });
    atlas.end_frame();
    ++frame;
}

}  // namespace velmora::gui::text_detail
