#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pdf/page_canvas.hpp"
#include "velmora/pdf/pdf_object.hpp"

namespace velmora::pdf {

// The content stream of one page: each operation as its operands separated by blanks, then the
// operator, one per line.
std::expected<std::string, PdfError> encode_content(std::span<const ContentOp> operations);

// Adds the five objects of the text font (program, descriptor, CID font, ToUnicode, Type0) and
// returns the Type0 font, or none when there is no font.
std::optional<PdfRef> font_objects(PdfDocument& document, const PreparedFont* font);

// The ToUnicode CMap text of a font.
std::string to_unicode_cmap(const PreparedFont& font);

// The PDF 1.7 document of the pages: page tree 1, font 2 to 6, resources 7, then content stream
// and page per page, catalogue, information dictionary, cross-reference stream.
std::expected<std::vector<std::uint8_t>, PdfError> write_document(std::string_view title,
                                                                  const PreparedFont* text_font,
                                                                  std::span<const std::vector<ContentOp>> pages);

}  // namespace velmora::pdf
