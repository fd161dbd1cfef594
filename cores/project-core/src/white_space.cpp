/*
 * Tests code points for white space and trims them from both ends of UTF-8 text, decoding one at a
 * time and returning a view into the caller's bytes.
 */
#include "velmora/project/white_space.hpp"

#include "velmora/base/utf8.hpp"

namespace velmora::project {
namespace {

// The length of the white space that `bytes` is exactly, or 0.
std::size_t white_space_length(std::string_view bytes) {
    // Bytes that do not decode give 0, so trimming stops at them.
    const auto scalar = base::utf8::decode(bytes);
    return scalar && is_white_space(scalar->value) ? scalar->length : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = white_space_length(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t last = base::utf8::code_point_start(text, text.size() - 1);
        // The last code point must reach exactly to the end, or stray trailing bytes would be cut
        // off with it.
        if (white_space_length(text.substr(last)) != text.size() - last) break;
        text.remove_suffix(text.size() - last);
    }
    return text;
}

}  // namespace velmora::project
