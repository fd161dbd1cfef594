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

// A record whose leading array of `Lanes` is read only up to `used` entries: those entries, then
// every byte after the array, so that a field added later is copied too. The array comes first.
template <class T, class Lanes>
void copy_record_lanes(T& to, const T& from, Lanes T::*lanes, std::size_t used) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);
    auto& into = to.*lanes;
    const auto& source = from.*lanes;
    static_assert(std::is_trivially_copyable_v<Lanes>);
    const std::size_t count = used < source.size() ? used : source.size();
    copy_block(into.data(), source.data(), count * sizeof(source[0]));
    const auto* tail = reinterpret_cast<const std::byte*>(&source) + sizeof(Lanes);
    auto* tail_to = reinterpret_cast<std::byte*>(&into) + sizeof(Lanes);
    copy_block(tail_to, tail, static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&from) + sizeof(T) - tail));
}

}  // namespace velmora::synth
