#pragma once

#include "velmora/pcm/uint128.hpp"

namespace velmora::synth {

// Unsigned 128-bit integer (the transport's frame count); pcm::to_decimal writes it.
using pcm::uint128;

}  // namespace velmora::synth
