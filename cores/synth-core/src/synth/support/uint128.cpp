/*
 * Writes an unsigned 128-bit integer as decimal text, filling a stack buffer from its end; the
 * do-while makes 0 come out as "0".
 */
#include "velmora/synth/support/uint128.hpp"

#include <array>

namespace velmora::synth {

std::string format_u128(uint128 value) {
    std::array<char, 40> digits{};  // 2^128 − 1 has 39 digits
    std::size_t first = digits.size();
    do {
        digits[--first] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return {digits.data() + first, digits.size() - first};
}

}  // namespace velmora::synth
