/*
 * Returns the factor for test waits that the build defines.
 */
#include "velmora/testing/time_scale.hpp"

namespace velmora::testing {

int time_scale() { return VELMORA_TIME_SCALE; }

}  // namespace velmora::testing
