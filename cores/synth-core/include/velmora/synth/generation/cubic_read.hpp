#pragma once

#include <span>

namespace velmora::synth {

// Catmull-Rom read of a sample table at a fractional position. Reads before the start repeat
// the first value, reads past the end the last one; a NaN position gives NaN. An empty table
// stops the program.
float interpolate_table_cubic(std::span<const float> table, double position) noexcept;

}  // namespace velmora::synth
