#pragma once

#include <cstdint>

namespace velmora::synth {

// How a comb resonator's gain follows from its settings; the numbers are part of the patch format.
enum class CombMode : std::uint8_t { Feedback = 0, DecayPositive = 1, DecayNegative = 2 };

}  // namespace velmora::synth
