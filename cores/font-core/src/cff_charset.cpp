/*
 * Parses just enough of a bare CFF table to find its charset, and renumbers that charset in place
 * so that glyph n has CID n. Both public functions start from read_layout, which walks header,
 * Name INDEX, Top DICT and CharStrings; read_charset then expands the charset into one CID per
 * glyph. The rewrite never changes the size of the data, so the other offsets in the font stay
 * valid. make_cids_identity reads its own result back and restores a copy if anything differs.
 */
#include "cff_charset.hpp"

#include <cstddef>

namespace velmora::pdf {
namespace {

struct Reader {
    const std::vector<std::uint8_t>& d;
    // Testing at first keeps the subtraction from wrapping, and no sum of at and n is formed that
    // could overflow.
    bool ok(std::size_t at, std::size_t n) const { return at <= d.size() && n <= d.size() - at; }
    // Big-endian, unchecked: callers test the range first, and n is at most 4 so that the value
    // fits.
    std::uint32_t card(std::size_t at, std::size_t n) const {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v << 8 | d[at + i];
        return v;
    }
};

struct Index {
    std::size_t count = 0;
    std::size_t end = 0;                       // first byte after the INDEX
    std::size_t first_begin = 0, first_end = 0;  // bounds of the first element
};

// Reads only the first two offsets and the last, which is enough for the first element and the
// end. With at = 4, count 1 and one-byte offsets 1 and 6, the offsets lie at 7 and 8, data is 8,
// and the element spans bytes 9 up to 14.
std::optional<Index> read_index(const Reader& r, std::size_t at) {
    if (!r.ok(at, 2)) return std::nullopt;
    Index ix;
    ix.count = r.card(at, 2);
    // An empty INDEX is only its two count bytes, with no offset size or offsets after it.
    if (ix.count == 0) {
        ix.end = at + 2;
        return ix;
    }
    if (!r.ok(at + 2, 1)) return std::nullopt;
    const std::size_t off_size = r.d[at + 2];
    if (off_size < 1 || off_size > 4) return std::nullopt;
    const std::size_t offsets = at + 3;
    if (!r.ok(offsets, (ix.count + 1) * off_size)) return std::nullopt;
    const std::size_t data = offsets + (ix.count + 1) * off_size - 1;  // offsets count from 1
    const std::size_t first = r.card(offsets, off_size), second = r.card(offsets + off_size, off_size);
    const std::size_t last = r.card(offsets + ix.count * off_size, off_size);
    if (first < 1 || second < first || last < second || !r.ok(data, last)) return std::nullopt;
    ix.first_begin = data + first;
    ix.first_end = data + second;
    ix.end = data + last;
    return ix;
}

struct TopDict {
    bool cid_keyed = false;
    std::optional<std::size_t> charset, char_strings;
};

// Operands come before their operator, so they are gathered until a byte of 21 or less consumes
// and clears them. The caller passes bounds already checked by read_index; here each operand is
// checked against end alone.
std::optional<TopDict> read_top_dict(const Reader& r, std::size_t begin, std::size_t end) {
    TopDict top;
    std::vector<double> operands;
    std::size_t i = begin;
    while (i < end) {
        const std::uint8_t b0 = r.d[i];
        if (b0 <= 21) {
            std::uint32_t op = b0;
            ++i;
            if (b0 == 12) {
                if (i >= end) return std::nullopt;
                op = 1200 + r.d[i++];
            }
            // Guards the casts to size_t: a negative value, or an operator with several operands,
            // sets no offset.
            const bool one_int = operands.size() == 1 && operands[0] >= 0 && operands[0] < 4294967296.0;
            if (op == 1230) top.cid_keyed = true;
            if (op == 15 && one_int) top.charset = static_cast<std::size_t>(operands[0]);
            if (op == 17 && one_int) top.char_strings = static_cast<std::size_t>(operands[0]);
            operands.clear();
        } else if (b0 == 28) {
            if (i + 3 > end) return std::nullopt;
            operands.push_back(static_cast<std::int16_t>(r.card(i + 1, 2)));
            i += 3;
        } else if (b0 == 29) {
            if (i + 5 > end) return std::nullopt;
            operands.push_back(static_cast<std::int32_t>(r.card(i + 1, 4)));
            i += 5;
        } else if (b0 == 30) {
            // A real: skipped nibble by nibble; no offset is ever a real.
            ++i;
            bool done = false;
            while (i < end && !done) {
                const std::uint8_t b = r.d[i++];
                // The nibble 0xF ends the number and may sit in either half of the byte.
                done = (b & 0x0F) == 0x0F || (b >> 4) == 0x0F;
            }
            if (!done) return std::nullopt;
            // Stands in for the real's value; being negative, it fails one_int and cannot become
            // an offset.
            operands.push_back(-1);
        } else if (b0 >= 32 && b0 <= 246) {
            // One byte covers -107 to 107; 139 is zero.
            operands.push_back(b0 - 139);
            ++i;
        } else if (b0 >= 247 && b0 <= 250) {
            if (i + 2 > end) return std::nullopt;
            // Continues where the one-byte form stops: 247 0 gives 108 and 250 255 gives 1131. The
            // next branch mirrors this for -108 to -1131.
            operands.push_back((b0 - 247) * 256 + r.d[i + 1] + 108);
            i += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            if (i + 2 > end) return std::nullopt;
            operands.push_back(-(b0 - 251) * 256 - r.d[i + 1] - 108);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return top;
}

struct Layout {
    TopDict top;
    std::size_t glyphs = 0;
    std::size_t top_dicts_end = 0;     // the header, the Name INDEX and the Top DICT INDEX end here
    std::size_t char_strings_end = 0;  // first byte after the CharStrings INDEX
};

std::optional<Layout> read_layout(const std::vector<std::uint8_t>& cff) {
    const Reader r{cff};
    if (!r.ok(0, 4)) return std::nullopt;
    // The header's third byte is its own length, so the Name INDEX starts there.
    const auto names = read_index(r, cff[2]);
    if (!names) return std::nullopt;
    const auto tops = read_index(r, names->end);
    if (!tops || tops->count < 1) return std::nullopt;
    auto top = read_top_dict(r, tops->first_begin, tops->first_end);
    if (!top || !top->char_strings) return std::nullopt;
    const auto strings = read_index(r, *top->char_strings);
    // At least one glyph is required, which lets read_charset compute glyphs - 1 without wrapping.
    if (!strings || strings->count < 1) return std::nullopt;
    return Layout{*top, strings->count, tops->end, strings->end};
}

// The CIDs (SIDs for a name-keyed font) of glyphs 1 … n-1 and the charset's length in bytes.
std::optional<std::pair<std::vector<std::uint16_t>, std::size_t>> read_charset(const std::vector<std::uint8_t>& cff,
                                                                               std::size_t at, std::size_t glyphs) {
    const Reader r{cff};
    if (!r.ok(at, 1)) return std::nullopt;
    const std::uint8_t format = cff[at];
    // Glyph 0 is not stored in the charset; its CID is 0 by definition.
    std::vector<std::uint16_t> ids{0};
    std::size_t p = at + 1;
    if (format == 0) {
        if (!r.ok(p, 2 * (glyphs - 1))) return std::nullopt;
        for (std::size_t g = 1; g < glyphs; ++g, p += 2) ids.push_back(static_cast<std::uint16_t>(r.card(p, 2)));
    } else if (format == 1 || format == 2) {
        const std::size_t left_size = format == 1 ? 1 : 2;
        while (ids.size() < glyphs) {
            if (!r.ok(p, 2 + left_size)) return std::nullopt;
            const std::uint32_t first = r.card(p, 2), left = r.card(p + 2, left_size);
            p += 2 + left_size;
            // A range holds left + 1 glyphs: first 5 and left 2 give 5, 6, 7. The last range may
            // run past the glyph count, so it is cut there, though its bytes still count in the
            // length.
            for (std::uint32_t k = 0; k <= left && ids.size() < glyphs; ++k)
                ids.push_back(static_cast<std::uint16_t>(first + k));
        }
    } else {
        return std::nullopt;
    }
    return std::pair{std::move(ids), p - at};
}

}  // namespace

std::optional<std::vector<std::uint16_t>> cff_glyph_cids(const std::vector<std::uint8_t>& cff) {
    const auto layout = read_layout(cff);
    if (!layout || !layout->top.cid_keyed || !layout->top.charset || *layout->top.charset < 3) return std::nullopt;
    auto charset = read_charset(cff, *layout->top.charset, layout->glyphs);
    if (!charset) return std::nullopt;
    return std::move(charset->first);
}

namespace {

bool rewrite_charset(std::vector<std::uint8_t>& cff);

}  // namespace

bool make_cids_identity(std::vector<std::uint8_t>& cff) {
    const auto layout = read_layout(cff);
    if (!layout) return false;
    if (!layout->top.cid_keyed) return true;
    const std::vector<std::uint8_t> original = cff;
    // The copy is restored on both failure paths, so a false result leaves the caller's bytes
    // unchanged.
    if (!rewrite_charset(cff)) {
        cff = original;
        return false;
    }
    // Keep the rewrite only when the same layout reads back with CID n for each of its glyphs n.
    const auto after = read_layout(cff);
    const auto cids = cff_glyph_cids(cff);
    // Comparing the layouts catches a write that altered the Top DICT or the glyph count; cids is
    // dereferenced only once it is known to be present.
    bool identity = after && after->glyphs == layout->glyphs && after->top.charset == layout->top.charset &&
                    after->top.char_strings == layout->top.char_strings && cids && cids->size() == layout->glyphs;
    for (std::size_t g = 0; identity && g < cids->size(); ++g) identity = (*cids)[g] == g;
    if (!identity) cff = original;
    return identity;
}

namespace {

bool rewrite_charset(std::vector<std::uint8_t>& cff) {
    const auto layout = read_layout(cff);
    if (!layout) return false;
    if (!layout->top.cid_keyed) return true;
    // Offsets 0 to 2 name the predefined charsets, which a CID-keyed font cannot use.
    if (!layout->top.charset || *layout->top.charset < 3) return false;
    const std::size_t at = *layout->top.charset;
    const auto charset = read_charset(cff, at, layout->glyphs);
    if (!charset) return false;
    // A lone glyph already has CID 0, and the subtraction below would wrap for fewer than two.
    if (layout->glyphs < 2) return true;
    const std::size_t left = layout->glyphs - 2;  // glyphs 1 … n-1 as one range from CID 1
    // A format 0 charset is rewritten at its own length; a charset of ranges that is not already
    // the single range from CID 1 takes at least the 4 (format 1) or 5 (format 2) bytes of one.
    const std::size_t written = cff[at] == 0 ? charset->second : left <= 255 ? 4 : 5;
    // The new charset must fit in the bytes of the old one, since nothing can be moved to make
    // room.
    if (written > charset->second) return false;
    // A charset lying over the structures that precede it or over the glyph programs belongs to
    // malformed data: writing it would change those too.
    const Reader r{cff};
    const auto strings = read_index(r, layout->top_dicts_end);
    const auto global_subrs = strings ? read_index(r, strings->end) : std::nullopt;
    if (!global_subrs || at < global_subrs->end) return false;
    // Two half-open ranges overlap when each starts before the other ends; a charset wholly before
    // or wholly after CharStrings passes.
    if (at < layout->char_strings_end && *layout->top.char_strings < at + written) return false;
    if (cff[at] == 0) {
        for (std::size_t g = 1; g < layout->glyphs; ++g) {
            // Glyph g's entry starts at at + 1 + 2 * (g - 1), so glyph 1 uses at + 1 and at + 2.
            cff[at + 2 * g - 1] = static_cast<std::uint8_t>(g >> 8);
            cff[at + 2 * g] = static_cast<std::uint8_t>(g & 0xFF);
        }
        return true;
    }
    if (left <= 255) {
        cff[at] = 1;
        cff[at + 1] = 0;
        cff[at + 2] = 1;
        cff[at + 3] = static_cast<std::uint8_t>(left);
        return true;
    }
    // Format 2 has a two-byte count: 300 glyphs give left = 298, written as 2, 0, 1, 1, 42.
    cff[at] = 2;
    cff[at + 1] = 0;
    cff[at + 2] = 1;
    cff[at + 3] = static_cast<std::uint8_t>(left >> 8);
    cff[at + 4] = static_cast<std::uint8_t>(left & 0xFF);
    return true;
}

}  // namespace

}  // namespace velmora::pdf
