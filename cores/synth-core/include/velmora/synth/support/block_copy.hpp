#pragma once

#include <cstddef>
#include <type_traits>

namespace velmora::synth {

// Copies `bytes` bytes through the C library's copy. The compiler turns a fixed-size copy of a
// few hundred bytes into a string instruction whose start-up costs more than the copy itself;
// the library's vector copy does not. Never allocates.
void copy_block(void* to, const void* from, std::size_t bytes) noexcept;

// One trivially copyable record into another of its type.
template <class T>
void copy_record(T& to, const T& from) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    copy_block(&to, &from, sizeof(T));
}

}  // namespace velmora::synth
