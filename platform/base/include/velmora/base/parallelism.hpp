#pragma once

#include <optional>

namespace velmora::base {

// The hardware threads this process may run on (its affinity mask); absent when unknown.
std::optional<unsigned> available_parallelism();

// The same, or the machine's count where the mask cannot be read; at least 1.
unsigned usable_cores();

}  // namespace velmora::base
