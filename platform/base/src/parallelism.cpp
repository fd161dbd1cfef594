/*
 * Counts the CPUs this thread may run on, which an affinity mask can make fewer than the machine
 * has.
 */
#include "velmora/base/parallelism.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace velmora::base {

std::optional<unsigned> available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    const int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<unsigned>(count);
}

unsigned usable_cores() {
    // hardware_concurrency may return 0 when unknown, so the fallback is at least 1.
    return available_parallelism().value_or(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velmora::base
