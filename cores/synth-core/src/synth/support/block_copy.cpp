#include "velmora/synth/support/block_copy.hpp"

#include <cstring>

namespace velmora::synth {

// Out of line, and never inlined where it shares a batch, so that the size is never a constant
// here and the library's copy is called.
[[gnu::noinline]] void copy_block(void* to, const void* from, std::size_t bytes) noexcept { std::memcpy(to, from, bytes); }

}  // namespace velmora::synth
