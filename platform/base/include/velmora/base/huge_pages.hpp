#pragma once

#include <cstddef>

namespace velmora::base {

// Asks for huge pages under a large buffer that is about to be written for the first time: the
// first touches of fresh memory otherwise fault in one small page at a time, and those faults
// dominate a long fill. Only advice: where the system declines it nothing changes. Buffers
// under 8 MiB are left as they are.
void advise_huge_pages(const void* data, std::size_t bytes);

// Faults in the whole pages of a buffer not written yet as a first write would, contents left as
// they are, so that the thread that later fills it does not wait for fresh memory page by page.
// Returns false where the system cannot (the buffer's first writes then fault as usual).
bool populate_for_write(void* data, std::size_t bytes);

}  // namespace velmora::base
