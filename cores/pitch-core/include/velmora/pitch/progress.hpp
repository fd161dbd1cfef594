#pragma once

#include <functional>

namespace velmora::pitch {

// A run's progress: fractions 0..1 that never decrease within the run and end with 1.0.
using Progress = std::function<void(float)>;

}  // namespace velmora::pitch
