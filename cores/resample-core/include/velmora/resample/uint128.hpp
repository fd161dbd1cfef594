#pragma once

#include <string>

namespace velmora::resample {

// Products of two 64-bit counts (frames × rate, frames × bytes) are computed and reported exactly.
__extension__ typedef unsigned __int128 uint128;

// Decimal digits of `value`.
std::string to_decimal(uint128 value);

}  // namespace velmora::resample
