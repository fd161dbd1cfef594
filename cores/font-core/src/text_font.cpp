/*
 * Turns the characters a PDF needs into an embeddable subset of a font. parse_face opens the font
 * with HarfBuzz, and prepare_parsed maps characters to glyphs, cuts the subset, renumbers the
 * glyphs and scales the metrics. prepare_font and subset_text_font do this for bytes the caller
 * supplies; prepare_text_font uses the process's CJK fallback font, parsed once, and keeps its
 * last result under a lock. text_to_glyph_codes then writes text with the glyph numbers of the
 * prepared font, so text and font must come from the same preparation.
 */
#include "velmora/pdf/text_font.hpp"

#include <cstring>
#include <mutex>

#include <hb-subset.h>
#include <hb.h>

#include "cff_charset.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/fonts/font_sources.hpp"

namespace velmora::pdf {
namespace {

// Owning handles for the HarfBuzz objects of one preparation.
struct Blob {
    hb_blob_t* p;
    explicit Blob(hb_blob_t* b) : p(b) {}
    // The source is set to null so that the object is released once; HarfBuzz's destroy functions
    // ignore null.
    Blob(Blob&& o) noexcept : p(o.p) { o.p = nullptr; }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob() { hb_blob_destroy(p); }
};
struct Face {
    hb_face_t* p;
    explicit Face(hb_face_t* f) : p(f) {}
    Face(Face&& o) noexcept : p(o.p) { o.p = nullptr; }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face() { hb_face_destroy(p); }
};
struct Font {
    hb_font_t* p;
    explicit Font(hb_font_t* f) : p(f) {}
    Font(Font&& o) noexcept : p(o.p) { o.p = nullptr; }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font() { hb_font_destroy(p); }
};
struct SubsetInput {
    hb_subset_input_t* p;
    ~SubsetInput() { hb_subset_input_destroy(p); }
};
struct SubsetPlan {
    hb_subset_plan_t* p;
    ~SubsetPlan() { hb_subset_plan_destroy(p); }
};

// The span borrows from the blob and is valid only while the blob lives.
std::span<const std::uint8_t> table_bytes(hb_blob_t* blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return {reinterpret_cast<const std::uint8_t*>(data), length};
}

// One font table, held by reference while it is read. blob must stay declared before bytes,
// because members are initialized in that order and bytes is taken from blob. A table the font
// lacks gives empty bytes.
struct Table {
    Blob blob;
    std::span<const std::uint8_t> bytes;
    Table(hb_face_t* face, const char* tag)
        : blob{hb_face_reference_table(face, hb_tag_from_string(tag, 4))}, bytes(table_bytes(blob.p)) {}
    // Has to be asked before u16 or i16, which do not check the range themselves.
    bool has(std::size_t offset, std::size_t n) const { return bytes.size() >= offset + n; }
    // Font files store the high byte first: 0x03 0xE8 reads as 1000.
    std::uint16_t u16(std::size_t o) const { return static_cast<std::uint16_t>(bytes[o] << 8 | bytes[o + 1]); }
    std::int16_t i16(std::size_t o) const { return static_cast<std::int16_t>(u16(o)); }
};

// First name record with name id 6 that decodes as text, reduced to letters, digits and "-".
std::string postscript_name(hb_face_t* face) {
    const Table name(face, "name");
    if (!name.has(0, 6)) return "EmbeddedCJK";
    const std::size_t count = name.u16(2);
    const std::size_t strings = name.u16(4);
    for (std::size_t r = 0; r < count; ++r) {
        // A 6-byte header is followed by 12-byte records, so record 2 starts at 30.
        const std::size_t rec = 6 + 12 * r;
        if (!name.has(rec, 12)) break;
        const std::uint16_t platform = name.u16(rec), encoding = name.u16(rec + 2), id = name.u16(rec + 6);
        const std::size_t length = name.u16(rec + 8), offset = strings + name.u16(rec + 10);
        // A record of another kind, or one whose text lies outside the table, is skipped; a later
        // one may still do.
        if (id != 6 || !name.has(offset, length)) continue;
        std::u32string text;
        bool decoded = true;
        if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10))) {
            if (length % 2 != 0) continue;
            for (std::size_t i = 0; i < length && decoded; i += 2) {
                const char32_t u = name.u16(offset + i);
                // Joins a surrogate pair into one character: 0xD840 0xDC00 gives 0x10000 + (0x40
                // << 10) + 0 = 0x20000. A high half at the very end of the text falls to the next
                // branch, which rejects the record.
                if (u >= 0xD800 && u <= 0xDBFF && i + 2 < length) {
                    const char32_t lo = name.u16(offset + i + 2);
                    if (lo < 0xDC00 || lo > 0xDFFF) decoded = false;
                    text.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    i += 2;
                } else if (u >= 0xD800 && u <= 0xDFFF) {
                    decoded = false;
                } else {
                    text.push_back(u);
                }
            }
        } else if (platform == 1 && encoding == 0) {
            // Mac Roman: only its ASCII half survives the reduction below.
            for (std::size_t i = 0; i < length; ++i) text.push_back(name.bytes[offset + i]);
        } else {
            continue;
        }
        if (!decoded) continue;
        std::string kept;
        for (char32_t c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
                kept.push_back(static_cast<char>(c));
        }
        // The first record that decodes settles the name, even if nothing of it is left: "Noto
        // Sans" becomes "NotoSans", a purely Chinese name becomes the default.
        return kept.empty() ? "EmbeddedCJK" : kept;
    }
    return "EmbeddedCJK";
}

// Derives six capital letters from the font name and each character with its glyph number. The map
// iterates in character order, so the same content gives the same tag on every run, while a
// different subset of the same font very likely gets another one.
std::string subset_tag(const std::string& name, const std::map<char32_t, FontCharacter>& characters) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto feed = [&hash](std::uint8_t b) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    };
    for (char c : name) feed(static_cast<std::uint8_t>(c));
    for (const auto& [cp, ch] : characters) {
        const auto v = static_cast<std::uint32_t>(cp);
        feed(static_cast<std::uint8_t>(v >> 24));
        feed(static_cast<std::uint8_t>(v >> 16));
        feed(static_cast<std::uint8_t>(v >> 8));
        feed(static_cast<std::uint8_t>(v));
        feed(static_cast<std::uint8_t>(ch.glyph >> 8));
        feed(static_cast<std::uint8_t>(ch.glyph));
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        // Takes base-26 digits, lowest first: a hash of 27 would give "BBAAAA".
        tag.push_back(static_cast<char>('A' + hash % 26));
        hash /= 26;
    }
    return tag;
}

// The subset font and, per input glyph, its number in the subset.
struct Subset {
    Blob font;
    std::map<std::uint16_t, std::uint16_t> old_to_new;
};

// Cuts the font down to the given glyphs. Yields nothing if HarfBuzz fails or if a glyph has no
// new number that fits 16 bits, so a returned mapping covers every glyph asked for.
std::optional<Subset> subset_glyphs(hb_face_t* face, const std::set<std::uint16_t>& glyphs) {
    SubsetInput input{hb_subset_input_create_or_fail()};
    if (input.p == nullptr) return std::nullopt;
    hb_set_t* glyph_set = hb_subset_input_glyph_set(input.p);
    // Glyph 0 is the one shown for missing characters; text_to_glyph_codes falls back to it.
    hb_set_add(glyph_set, 0);
    for (std::uint16_t g : glyphs) hb_set_add(glyph_set, g);
    // Text is shown by glyph number, so layout tables would only pull in glyphs nobody draws.
    hb_set_t* dropped = hb_subset_input_set(input.p, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "vhea", "vmtx", "VORG", "kern"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    SubsetPlan plan{hb_subset_plan_create_or_fail(face, input.p)};
    if (plan.p == nullptr) return std::nullopt;
    Subset subset{Blob{nullptr}, {}};
    const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.p);
    for (std::uint16_t g : glyphs) {
        const hb_codepoint_t n = hb_map_get(mapping, g);
        if (n == HB_MAP_VALUE_INVALID || n > 0xFFFF) return std::nullopt;
        subset.old_to_new[g] = static_cast<std::uint16_t>(n);
    }
    Face result{hb_subset_plan_execute_or_fail(plan.p)};
    if (result.p == nullptr) return std::nullopt;
    // Takes a reference of its own, so the subset's bytes outlive the face that is released at the
    // end of this function.
    subset.font.p = hb_face_reference_blob(result.p);
    if (hb_blob_get_length(subset.font.p) == 0) return std::nullopt;
    return subset;
}

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // A character takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(base::utf8::next_scalar(text, i));
    return out;
}

void collect_text_characters(std::set<char32_t>& required, std::string_view text) {
    for (char32_t c : decode_utf8(text)) {
        // Control characters have no glyph to draw. If they were required, a tab in a title could
        // make prepare_text_font give up on the whole font.
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        required.insert(c);
    }
}

namespace {

// A parsed face and what every preparation reads of it.
struct ParsedFace {
    // Filled step by step by parse_face; until then null, which the handles accept. Moving a
    // ParsedFace moves the three references along.
    Blob blob{nullptr};
    Face face{nullptr};
    Font font{nullptr};
    std::uint16_t upem = 0;
    bool cff = false;
    std::string name;
};

std::optional<ParsedFace> parse_face(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index) {
    // HarfBuzz takes lengths as 32-bit numbers; a larger size would be cut off by the cast below.
    if (font_bytes.empty() || font_bytes.size() > 0xFFFFFFFFu) return std::nullopt;
    ParsedFace parsed;
    // The blob only borrows the bytes, which outlive it.
    parsed.blob.p = hb_blob_create_or_fail(reinterpret_cast<const char*>(font_bytes.data()),
                                           static_cast<unsigned int>(font_bytes.size()), HB_MEMORY_MODE_READONLY,
                                           nullptr, nullptr);
    if (parsed.blob.p == nullptr) return std::nullopt;
    // Bytes that are no font count zero faces, so even index 0 is refused here.
    if (face_index >= hb_face_count(parsed.blob.p)) return std::nullopt;
    parsed.face.p = hb_face_create(parsed.blob.p, face_index);
    if (parsed.face.p == nullptr || parsed.face.p == hb_face_get_empty()) return std::nullopt;
    const Table head(parsed.face.p, "head");
    // Covers the later reads without a further check: the units per em at 18 here and the bounding
    // box at 36 to 43 in prepare_parsed.
    if (!head.has(0, 54)) return std::nullopt;
    const bool has_glyf = hb_blob_get_length(Table(parsed.face.p, "glyf").blob.p) > 0;
    const bool has_cff = hb_blob_get_length(Table(parsed.face.p, "CFF ").blob.p) > 0;
    if (!has_glyf && !has_cff) return std::nullopt;
    parsed.upem = head.u16(18);
    // prepare_parsed divides by this value.
    if (parsed.upem == 0) return std::nullopt;
    parsed.cff = !has_glyf;
    parsed.font.p = hb_font_create(parsed.face.p);
    // With the scale equal to the units per em, HarfBuzz reports advances in the font's own units.
    hb_font_set_scale(parsed.font.p, parsed.upem, parsed.upem);
    parsed.name = postscript_name(parsed.face.p);
    return parsed;
}

// Characters the font lacks are left out rather than treated as an error, so callers that need all
// of them must check. Fails if none is found. The font program is copied into the result, which
// therefore does not depend on font_bytes afterwards.
std::optional<PreparedFont> prepare_parsed(const ParsedFace& parsed, std::span<const std::uint8_t> font_bytes,
                                           const std::set<char32_t>& required) {
    hb_font_t* font = parsed.font.p;
    const std::uint16_t upem = parsed.upem;
    PreparedFont out;
    out.cff = parsed.cff;
    std::set<std::uint16_t> glyphs;
    for (char32_t c : required) {
        hb_codepoint_t glyph = 0;
        if (!hb_font_get_nominal_glyph(font, c, &glyph) || glyph == 0 || glyph > 0xFFFF) continue;
        const float advance = static_cast<float>(hb_font_get_glyph_h_advance(font, glyph));
        // Widths are fractions of the em: an advance of 500 at 1000 units per em is stored as 0.5.
        // The glyph number is still that of the full font.
        out.characters[c] = FontCharacter{advance / static_cast<float>(upem), static_cast<std::uint16_t>(glyph)};
        glyphs.insert(static_cast<std::uint16_t>(glyph));
    }
    if (out.characters.empty()) return std::nullopt;

    auto subset = subset_glyphs(parsed.face.p, glyphs);
    // Without a subset, a TrueType font is embedded whole and keeps its original glyph numbers.
    // That does not work for CFF, where the program is the bare table and not the font file, nor
    // for a collection, which holds several fonts in one file.
    if (!subset) {
        if (out.cff) return std::nullopt;
        if (std::memcmp(font_bytes.data(), "ttcf", 4) == 0 && font_bytes.size() >= 12) return std::nullopt;
        out.program.assign(font_bytes.begin(), font_bytes.end());
    } else {
        if (out.cff) {
            Face sub{hb_face_create(subset->font.p, 0)};
            const Table cff(sub.p, "CFF ");
            if (cff.bytes.empty()) return std::nullopt;
            out.program.assign(cff.bytes.begin(), cff.bytes.end());
            // Makes glyph n answer to CID n, so that the glyph numbers in the text also pick the
            // right glyphs here.
            if (!make_cids_identity(out.program)) return std::nullopt;
        } else {
            const auto bytes = table_bytes(subset->font.p);
            out.program.assign(bytes.begin(), bytes.end());
        }
        // at() finds every number, because each glyph stored in characters was also put into the
        // set that was subset.
        for (auto& [cp, ch] : out.characters) ch.glyph = subset->old_to_new.at(ch.glyph);
    }

    // Built after the renumbering, so that the tag reflects the glyph numbers actually used. The
    // result looks like "ABCDEF+NotoSans".
    out.name = subset_tag(parsed.name, out.characters) + "+" + parsed.name;

    // Scales font units to thousandths of an em: at 2048 units per em an ascender of 1900 becomes
    // about 927.7. The character widths and default_width use fractions of the em instead.
    const float per_unit = 1000.0f / static_cast<float>(upem);
    const Table head(parsed.face.p, "head");
    for (int i = 0; i < 4; ++i) out.bbox[i] = static_cast<float>(head.i16(36 + 2 * static_cast<std::size_t>(i))) * per_unit;
    const Table hhea(parsed.face.p, "hhea");
    const float ascender = hhea.has(0, 8) ? static_cast<float>(hhea.i16(4)) : 0.0f;
    const float descender = hhea.has(0, 8) ? static_cast<float>(hhea.i16(6)) : 0.0f;
    const Table os2(parsed.face.p, "OS/2");
    // The capital height exists from version 2 of the table on; otherwise the ascender stands in
    // for it.
    const float cap = os2.has(0, 90) && os2.u16(0) >= 2 ? static_cast<float>(os2.i16(88)) : ascender;
    out.ascent = ascender * per_unit;
    out.descent = descender * per_unit;
    out.cap_height = cap * per_unit;
    out.default_width = static_cast<float>(hb_font_get_glyph_h_advance(font, 0)) / static_cast<float>(upem);
    return out;
}

// The CJK fallback font, parsed once per process: the face keeps the tables it has loaded and
// the font its character map, so later preparations do not read them again. Its bytes live
// as long as the process.
struct CjkFace {
    // Points into the fallback font's buffer and is not a copy.
    std::span<const std::uint8_t> bytes;
    std::optional<ParsedFace> parsed;
    std::mutex lock;  // one preparation at a time, and the last one kept
    // last is the result for exactly this set; the two are replaced together under lock.
    std::set<char32_t> last_required;
    std::shared_ptr<const PreparedFont> last;
};

CjkFace& cjk_face() {
    // The first call can take long, since it waits for the font search; other threads arriving
    // meanwhile wait as well. If no usable font comes out of it, parsed stays empty and is not
    // tried again in this process.
    static CjkFace* const face = [] {
        auto* f = new CjkFace;  // never destroyed: an export may still run on a job thread at exit
        const fonts::FontFile& cjk = fonts::cjk_fallback_font();
        f->bytes = cjk.bytes;
        if (auto parsed = parse_face(f->bytes, cjk.face_index)) {
            f->parsed.emplace(std::move(*parsed));
        }
        return f;
    }();
    return *face;
}

}  // namespace

std::optional<PreparedFont> prepare_font(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index,
                                         const std::set<char32_t>& required) {
    const auto parsed = parse_face(font_bytes, face_index);
    if (!parsed) return std::nullopt;
    return prepare_parsed(*parsed, font_bytes, required);
}

// Stricter than prepare_font: one required character without a glyph refuses the whole font.
std::optional<PreparedFont> subset_text_font(const std::set<char32_t>& required,
                                             std::span<const std::uint8_t> font_bytes, std::uint32_t face_index) {
    auto font = prepare_font(font_bytes, face_index, required);
    if (!font) return std::nullopt;
    for (char32_t c : required) {
        if (!font->characters.contains(c)) return std::nullopt;
    }
    return font;
}

std::shared_ptr<const PreparedFont> prepare_text_font(std::string_view title,
                                                      std::span<const std::string> chord_labels) {
    std::set<char32_t> required;
    // Printable ASCII is included whatever the text says, so titles that differ only in such
    // characters need the same set and reuse the kept font.
    for (char32_t c = 32; c <= 126; ++c) required.insert(c);
    collect_text_characters(required, title);
    for (const auto& label : chord_labels) collect_text_characters(required, label);
    CjkFace& cjk = cjk_face();
    if (!cjk.parsed) return nullptr;
    // Held through the preparation, because the lock guards the shared HarfBuzz face as well as
    // the kept result.
    const std::lock_guard guard(cjk.lock);
    // Exports of one piece ask for the same characters again; the font is read-only once made.
    if (cjk.last && cjk.last_required == required) return cjk.last;
    auto font = prepare_parsed(*cjk.parsed, cjk.bytes, required);
    if (!font) return nullptr;
    for (char32_t c : required) {
        // Returns before the kept font is touched, so a failed request does not displace the last
        // good one.
        if (!font->characters.contains(c)) return nullptr;
    }
    // Earlier callers keep their font alive through their own shared pointer when this one
    // replaces it.
    cjk.last = std::make_shared<const PreparedFont>(std::move(*font));
    cjk.last_required = std::move(required);
    return cjk.last;
}

// Writes two bytes per character, high byte first: glyph 0x0123 becomes 0x01 0x23. A character the
// font does not hold becomes glyph 0; font_covers_text is the variant that refuses such text.
std::string text_to_glyph_codes(const PreparedFont& font, std::string_view text) {
    std::string codes;
    for (char32_t c : decode_utf8(text)) {
        const auto it = font.characters.find(c);
        const std::uint16_t g = it == font.characters.end() ? 0 : it->second.glyph;
        codes.push_back(static_cast<char>(g >> 8));
        codes.push_back(static_cast<char>(g & 0xFF));
    }
    return codes;
}

// Tells missing coverage apart from empty text: the first gives no value, the second an empty
// string.
std::optional<std::string> font_covers_text(const PreparedFont* font, std::string_view text) {
    if (font == nullptr) return std::nullopt;
    for (char32_t c : decode_utf8(text)) {
        if (!font->characters.contains(c)) return std::nullopt;
    }
    return text_to_glyph_codes(*font, text);
}

}  // namespace velmora::pdf
