#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/project/project.hpp"

namespace velmora::harmony {

// A chord joining the list, as both harmony roads add them: it starts no earlier than the
// previous chord's end (dropped when that leaves no length), and merges into an equal previous
// chord that reaches its given start, which keeps the smaller confidence.
void append_chord(std::vector<project::Chord>& chords, std::uint64_t start, std::uint64_t end,
                  const std::string& label, float confidence);

}  // namespace velmora::harmony
