#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::project::detail {

// The scalar values of well-formed UTF-8 (no overlongs, no surrogates), or none.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// True when nothing but white space remains after trimming.
bool is_blank(std::u32string_view text);

}  // namespace velmora::project::detail
