#include "velmora/sync/invariant.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace velmora::sync::detail {

void stop_index_out_of_bounds(std::size_t length, std::size_t index) noexcept {
    // Formatted on the stack: the stop may come from the device callback.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "index out of bounds: the len is %zu but the index is %zu", length,
                                index);
    base::fatal(std::string_view(text, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1) : 0));
}

}  // namespace velmora::sync::detail
