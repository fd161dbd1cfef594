/*
 * Turns finished pages of drawing operations into the bytes of one PDF document. write_document
 * reserves the page tree's number, adds the font objects, the shared resources and then a content
 * stream and a page object per page, and fills in the tree once the page references are known.
 * Objects are numbered in order of creation, so the order of the add calls decides the numbers in
 * the result. The font's widths and its ToUnicode map are built from the same character table,
 * keyed by glyph number.
 */
#include "velmora/pdf/document_writer.hpp"

#include <cmath>
#include <map>

#include "velmora/pdf/text_font.hpp"

namespace velmora::pdf {
namespace {

// Font widths in a PDF are given in thousandths of an em, so 0.5564 em becomes 556. NaN and
// infinity give 0, because casting them to an integer is undefined.
std::int64_t thousandths(float em) {
    const float v = em * 1000.0f;
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::round(v));  // halves away from zero
}

// Appends four hex digits per UTF-16 unit. Code points from 0x10000 up need a surrogate pair:
// U+1D11E leaves 0xD11E after the subtraction, whose upper bits 0x34 and lower ten bits 0x11E give
// D834DD1E.
void append_utf16_hex(std::string& out, char32_t c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto unit = [&](std::uint32_t u) {
        // The fixed shifts 12, 8, 4 and 0 keep leading zeros, so 0x41 comes out as 0041, a full
        // two-byte code.
        for (int s = 12; s >= 0; s -= 4) out += digits[(u >> s) & 15];
    };
    if (c >= 0x10000) {
        const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        unit(static_cast<std::uint32_t>(c));
    }
}

std::string utf16be_title(std::string_view title) {
    // The bytes FE FF mark a PDF text string as UTF-16BE; without them a reader would take the
    // title for PDFDocEncoding. Each unit must then follow with its high byte first.
    std::string bytes = "\xFE\xFF";
    const auto unit = [&](std::uint32_t u) {
        bytes += static_cast<char>(u >> 8);
        bytes += static_cast<char>(u & 0xFF);
    };
    for (char32_t c : decode_utf8(title)) {
        if (c >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(c));
        }
    }
    return bytes;
}

}  // namespace

std::expected<std::string, PdfError> encode_content(std::span<const ContentOp> operations) {
    std::string out;
    for (const ContentOp& op : operations) {
        for (const PdfObject& operand : op.operands) {
            if (auto r = write_object(out, operand); !r) {
                // The operator replaces the detail set by write_object, so the message tells which
                // drawing operation held the bad operand. The text collected so far is dropped.
                r.error().detail = "content operator " + op.op;
                return std::unexpected(r.error());
            }
            out += ' ';
        }
        out += op.op;
        out += '\n';
    }
    return out;
}

std::string to_unicode_cmap(const PreparedFont& font) {
    // The codespace range declares two-byte codes, which matches the Identity-H encoding chosen in
    // font_objects.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
        "endcodespacerange\n";
    std::map<std::uint16_t, char32_t> by_glyph;
    // A code can map to only one text here, so a glyph shared by several characters gets a single
    // entry; emplace ignores the later ones.
    for (const auto& [c, ch] : font.characters) by_glyph.emplace(ch.glyph, c);  // lowest character wins
    auto it = by_glyph.begin();
    while (it != by_glyph.end()) {
        // A bfchar block may hold at most 100 entries, so 250 glyphs give blocks of 100, 100 and
        // 50. The entries are collected first because their count has to stand before them.
        std::size_t n = 0;
        std::string block;
        for (; it != by_glyph.end() && n < 100; ++it, ++n) {
            block += '<';
            append_utf16_hex(block, it->first);
            block += "> <";
            append_utf16_hex(block, it->second);
            block += ">\n";
        }
        cmap += std::to_string(n) + " beginbfchar\n" + block + "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Each object is added before the one that refers to it, ending with the Type0 font that the page
// resources name. None is also returned when the program cannot be compressed.
std::optional<PdfRef> font_objects(PdfDocument& document, const PreparedFont* font) {
    if (font == nullptr) return std::nullopt;

    PdfDict program;
    // Length1 is the uncompressed size, so it is taken from the font itself and not from content,
    // which compress_stream may shrink.
    program.set("Length1", static_cast<std::int64_t>(font->program.size()));
    // The cff flag decides four entries that have to agree: this Subtype, FontFile3 or FontFile2,
    // the CID font's Subtype, and whether there is a CIDToGIDMap.
    if (font->cff) program.set("Subtype", name("CIDFontType0C"));
    std::string content(font->program.begin(), font->program.end());
    if (!compress_stream(program, content)) return std::nullopt;
    const PdfRef program_ref = document.add_stream(std::move(program), std::move(content));

    PdfDict descriptor;
    descriptor.set("Type", name("FontDescriptor"))
        .set("FontName", name(font->name))
        .set("Flags", 4)
        .set("FontBBox", PdfArray{font->bbox[0], font->bbox[1], font->bbox[2], font->bbox[3]})
        .set("ItalicAngle", 0)
        .set("Ascent", font->ascent)
        .set("Descent", font->descent)
        .set("CapHeight", font->cap_height)
        .set("StemV", 80)
        .set(font->cff ? "FontFile3" : "FontFile2", program_ref);
    const PdfRef descriptor_ref = document.add(std::move(descriptor));

    // Glyph 0 is entered first, so it keeps the default width even if a character maps to it.
    std::map<std::uint16_t, std::int64_t> widths{{0, thousandths(font->default_width)}};
    for (const auto& [c, ch] : font->characters) widths.emplace(ch.glyph, thousandths(ch.width_em));
    PdfArray w;
    // Packs the widths into runs of consecutive glyph numbers: glyphs 0, 1, 2 and 7 become 0 [a b
    // c] 7 [d]. This relies on the map's ascending order. The counter next is wider than a glyph
    // number, so it passes 65535 without wrapping to 0.
    for (auto it = widths.begin(); it != widths.end();) {
        const std::uint16_t first = it->first;
        PdfArray run;
        std::uint32_t next = first;
        for (; it != widths.end() && it->first == next; ++it, ++next) run.push_back(it->second);
        w.push_back(static_cast<std::int64_t>(first));
        w.push_back(std::move(run));
    }
    PdfDict system_info;
    system_info.set("Registry", literal_string("Adobe"))
        .set("Ordering", literal_string("Identity"))
        .set("Supplement", 0);
    PdfDict cid;
    cid.set("Type", name("Font"))
        .set("Subtype", name(font->cff ? "CIDFontType0" : "CIDFontType2"))
        .set("BaseFont", name(font->name))
        .set("CIDSystemInfo", std::move(system_info))
        .set("FontDescriptor", descriptor_ref)
        .set("DW", 1000)
        .set("W", std::move(w));
    // Only a TrueType CID font takes this entry; Identity says that the codes are the glyph
    // numbers themselves.
    if (!font->cff) cid.set("CIDToGIDMap", name("Identity"));
    const PdfRef cid_ref = document.add(std::move(cid));

    // Added without a filter; compress_streams in write_document deals with it later.
    const PdfRef to_unicode_ref = document.add_stream(PdfDict{}, to_unicode_cmap(*font));

    PdfDict type0;
    // Identity-H reads two bytes per code and uses them directly as the CID, so strings shown in
    // this font must hold two-byte codes.
    type0.set("Type", name("Font"))
        .set("Subtype", name("Type0"))
        .set("BaseFont", name(font->name))
        .set("Encoding", name("Identity-H"))
        .set("DescendantFonts", PdfArray{cid_ref})
        .set("ToUnicode", to_unicode_ref);
    return document.add(std::move(type0));
}

std::expected<std::vector<std::uint8_t>, PdfError> write_document(std::string_view title,
                                                                  const PreparedFont* text_font,
                                                                  std::span<const std::vector<ContentOp>> pages) {
    PdfDocument document("1.7");
    // Every page names the tree as its Parent, so the number is needed before the tree's Kids
    // exist. The set call below must supply the object, or serialise reports MissingObject.
    const PdfRef page_tree = document.reserve();
    if (text_font == nullptr) return std::unexpected(PdfError{PdfErrorCode::NoTextFont, ""});
    const auto font_ref = font_objects(document, text_font);
    // A null font was turned away above, so none can only mean that compressing the font program
    // failed.
    if (!font_ref) return std::unexpected(PdfError{PdfErrorCode::CompressionFailed, "font program"});

    PdfDict fonts;
    // F1 is the name PageCanvas::text writes in its Tf operator; the two must change together.
    fonts.set("F1", *font_ref);
    PdfDict resources;
    resources.set("Font", std::move(fonts));
    const PdfRef resources_ref = document.add(std::move(resources));

    PdfArray kids;
    for (const auto& page : pages) {
        // One operand that cannot be written, on whichever page, ends the whole export with no
        // bytes returned.
        auto content = encode_content(page);
        if (!content) return std::unexpected(content.error());
        const PdfRef stream = document.add_stream(PdfDict{}, std::move(*content));
        PdfDict dict;
        dict.set("Type", name("Page"))
            .set("Parent", page_tree)
            .set("Contents", stream)
            .set("Resources", resources_ref)
            .set("MediaBox", PdfArray{0, 0, page_width, page_height});
        kids.push_back(document.add(std::move(dict)));
    }
    // Counted before kids is moved into the tree, after which its size can no longer be relied on.
    const auto count = static_cast<std::int64_t>(kids.size());
    PdfDict tree;
    tree.set("Type", name("Pages")).set("Kids", std::move(kids)).set("Count", count);
    document.set(page_tree, std::move(tree));

    PdfDict catalog;
    catalog.set("Type", name("Catalog")).set("Pages", page_tree);
    const PdfRef catalog_ref = document.add(std::move(catalog));
    PdfDict info;
    info.set("Title", hex_string(utf16be_title(title)));
    const PdfRef info_ref = document.add(std::move(info));
    document.trailer().set("Root", catalog_ref).set("Info", info_ref);

    // Runs after the last stream is added and before serialise, which derives each Length from the
    // stored content. A font program that already has a Filter is not compressed twice.
    if (auto r = document.compress_streams(); !r) return std::unexpected(r.error());
    auto bytes = document.serialise();
    if (!bytes) return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace velmora::pdf
