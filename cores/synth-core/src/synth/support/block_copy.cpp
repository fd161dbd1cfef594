#include "velmora/synth/support/block_copy.hpp"

#include <cstring>

namespace velmora::synth {

// Out of line, so that the size is never a constant here and the library's copy is called.
void copy_block(void* to, const void* from, std::size_t bytes) noexcept { std::memcpy(to, from, bytes); }

}  // namespace velmora::synth
