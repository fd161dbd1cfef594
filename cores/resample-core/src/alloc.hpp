#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace velmora::resample::detail {

// Sizes `v` to `count` zeros (or only reserves them), reporting failure instead of throwing.
inline bool try_assign(std::vector<float>& v, std::uint64_t count) {
    try {
        if (count > v.max_size()) {
            return false;
        }
        v.assign(static_cast<std::size_t>(count), 0.0f);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

inline bool try_reserve(std::vector<float>& v, std::uint64_t count) {
    try {
        if (count > v.max_size()) {
            return false;
        }
        v.reserve(static_cast<std::size_t>(count));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Asks for huge pages under a large buffer that is about to be filled: first touches of fresh
// memory dominate the cost of a long conversion otherwise. Only advice; ignored where refused.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = 2u << 20;
    if (bytes < 4 * huge) {
        return;
    }
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

inline bool try_reserve_large(std::vector<float>& v, std::uint64_t count) {
    if (!try_reserve(v, count)) {
        return false;
    }
    advise_huge_pages(v.data(), v.capacity() * sizeof(float));
    return true;
}

inline bool try_assign_large(std::vector<float>& v, std::uint64_t count) {
    if (!try_reserve_large(v, count)) {
        return false;
    }
    v.resize(static_cast<std::size_t>(count), 0.0f);   // within the reserved capacity: no throw
    return true;
}

}  // namespace velmora::resample::detail
