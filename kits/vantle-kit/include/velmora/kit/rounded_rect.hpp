#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::kit::rounded_rect {

// Stops closer than this to the last kept one are merged into it.
inline constexpr float kMinStopGap = 0.05f;

// Merges gradient stop positions (in paint order) in place: the first stop stays, each
// later one stays only when it lies at least kMinStopGap from the last kept stop (a NaN
// distance keeps it). Lists of zero or one stop are left as they are.
void dedup_rows(std::vector<float>& stops);
// The same on a fixed buffer: the kept stops move to the front; returns their count.
std::size_t dedup_rows(std::span<float> stops);

}  // namespace velmora::kit::rounded_rect
