#pragma once

#include <cstddef>

namespace velmora::base {

// Asks for huge pages under a large buffer that is about to be written for the first time: the
// first touches of fresh memory otherwise fault in one small page at a time, and those faults
// dominate a long fill. Only advice: where the system declines it nothing changes. Buffers
// under 8 MiB are left as they are.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace velmora::base
