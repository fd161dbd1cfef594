#pragma once

#include <chrono>

namespace velmora::testing {

// How many times longer a test's waits are in this build: a sanitizer build runs several times
// slower. The build sets it (VELMORA_TIME_SCALE in cmake/VelmoraComponent.cmake, the same
// factor the window scripts read); only waits stretch, never what a test checks.
int time_scale();

// `wait` stretched by `time_scale()`.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> wait) {
    return wait * time_scale();
}

}  // namespace velmora::testing
