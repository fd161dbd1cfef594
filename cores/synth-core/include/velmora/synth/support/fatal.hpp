#pragma once

#include "velmora/base/fatal.hpp"

namespace velmora::synth {

// Stops the program on a broken internal invariant with the fixed text and a newline on stderr.
using base::fatal;

}  // namespace velmora::synth
