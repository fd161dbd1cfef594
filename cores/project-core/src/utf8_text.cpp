#include "utf8_text.hpp"

#include "velmora/base/utf8.hpp"

#include <algorithm>

namespace velmora::project::detail {

std::optional<std::u32string> decode_utf8(std::string_view bytes) { return base::utf8::decode_all(bytes); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_blank(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_white_space); }

}  // namespace velmora::project::detail
