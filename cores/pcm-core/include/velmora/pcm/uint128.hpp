#pragma once

#include <string>

namespace velmora::pcm {

// Counts that are products of two 64-bit counts (frames × channels, rate × seconds) are kept
// and reported exactly in 128 bits.
__extension__ typedef unsigned __int128 uint128;

// Decimal digits of `value`, without separators.
std::string to_decimal(uint128 value);

}  // namespace velmora::pcm
