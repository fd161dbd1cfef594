// Untrusted font files reach the subsetter through the CJK font search.
#include <cstddef>
#include <cstdint>

#include "velmora/pdf/text_font.hpp"

// Prepares a subset of printable ASCII plus one CJK character from arbitrary bytes, and traps if a
// font that was accepted encodes the sample text to an unexpected length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<char32_t> required = [] {
        std::set<char32_t> s;
        for (char32_t c = 32; c <= 126; ++c) s.insert(c);
        s.insert(U'\u548c');
        return s;
    }();
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto font = velmora::pdf::prepare_font(bytes, 0, required)) {
        const std::string codes = velmora::pdf::text_to_glyph_codes(*font, "Am7 \xe5\x92\x8c");
        // Five characters at two bytes each make 10, even if some are unmapped.
        if (codes.size() != 10) __builtin_trap();
    }
    return 0;
}
