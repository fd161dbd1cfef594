// The charset rewrite walks offsets taken from the subset CFF data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../src/cff_charset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> cff(data, data + size);
    const auto before = velmora::pdf::cff_glyph_cids(cff);
    const bool rewritten = velmora::pdf::make_cids_identity(cff);
    // A refused rewrite leaves the font as it was.
    if (!rewritten && (cff.size() != size || !std::equal(cff.begin(), cff.end(), data))) __builtin_trap();
    if (rewritten && before) {
        // A rewritten CID-keyed charset must read back as glyph n = CID n.
        const auto after = velmora::pdf::cff_glyph_cids(cff);
        if (!after || after->size() != before->size()) __builtin_trap();
        for (std::size_t g = 0; g < after->size(); ++g)
            if ((*after)[g] != g) __builtin_trap();
    }
    return 0;
}
