/*
 * Decodes UTF-8 and tests the decoded text for white space.
 */
#include "utf8_text.hpp"

#include "velmora/base/utf8.hpp"
#include "velmora/project/white_space.hpp"

#include <algorithm>

namespace velmora::project::detail {

std::optional<std::u32string> decode_utf8(std::string_view bytes) { return base::utf8::decode_all(bytes); }

// Empty text is blank, since `all_of` holds for an empty range.
bool is_blank(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_white_space); }

}  // namespace velmora::project::detail
