/*
 * Lowercases UTF-8 text: pure ASCII is folded byte by byte, and text holding a byte of 0x80 or
 * above goes through ICU instead.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "velmora/vantle/text.hpp"

namespace velmora::vantle::text {

std::string lower(std::string_view text) {
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    std::string out;
    if (ascii) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

}  // namespace velmora::vantle::text
