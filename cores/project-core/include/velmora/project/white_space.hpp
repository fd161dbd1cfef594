#pragma once

#include <string_view>

namespace velmora::project {

// Unicode's White_Space property: what trimming a title, a chord label or a track name removes.
bool is_white_space(char32_t c);

// `text` without the white space at either end. A malformed sequence is not white space, so
// the trim stops at it.
std::string_view trim_white_space(std::string_view text);

}  // namespace velmora::project
