#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::pdf {

// For a CID-keyed CFF font, the CID of every glyph in order (glyph 0 first); none for a
// name-keyed font or malformed data.
std::optional<std::vector<std::uint16_t>> cff_glyph_cids(const std::vector<std::uint8_t>& cff);

// Rewrites the charset of a CID-keyed CFF font in place so that glyph n has CID n: PDF viewers
// find a CID's glyph through the charset, and the text codes are glyph numbers. A name-keyed
// font is left as it is. False, with the font left unchanged, on malformed data or a charset
// that cannot be rewritten in place.
bool make_cids_identity(std::vector<std::uint8_t>& cff);

}  // namespace velmora::pdf
