#pragma once

#include <string>

namespace velmora::synth {

// Unsigned 128-bit integer (the transport's frame count).
__extension__ typedef unsigned __int128 uint128;

// Decimal digits of the value, no sign or padding.
std::string format_u128(uint128 value);

}  // namespace velmora::synth
