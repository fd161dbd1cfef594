// Chord labels come from the user and from project files: any bytes must parse or fail
// cleanly, and a parsed label must read back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/harmony/chord_symbol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = velmora::harmony::ChordSymbol::parse(text);
    if (parsed) {
        const auto again = velmora::harmony::ChordSymbol::parse(parsed->label);
        if (!again || again->label != parsed->label || again->intervals != parsed->intervals) __builtin_trap();
    } else {
        (void)velmora::harmony::message(parsed.error());
    }
    return 0;
}
