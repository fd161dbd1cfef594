#pragma once

#include <cstddef>
#include <string_view>

#include "velmora/base/utf8.hpp"

namespace velmora::gui::text_detail {

// The scalar value at text[i], moving i past it; a malformed or cut-off sequence reads
// as U+FFFD and moves one byte.
inline char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto scalar = base::utf8::decode(text.substr(i));
    if (!scalar) {
        ++i;
        return 0xFFFD;
    }
    i += scalar->length;
    return scalar->value;
}

}  // namespace velmora::gui::text_detail
