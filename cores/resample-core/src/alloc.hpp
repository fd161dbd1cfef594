/*
 * Grows float vectors for callers that turn an allocation failure into an error value of their
 * own. The large variants reserve first and pass the storage to the huge-page advice before
 * try_assign_large writes its zeros.
 */
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "velmora/base/huge_pages.hpp"

namespace velmora::resample::detail {

// Sizes `v` to `count` zeros (or only reserves them), reporting failure instead of throwing.
inline bool try_assign(std::vector<float>& v, std::uint64_t count) {
    try {
        // Compared as a 64-bit count, before the cast to size_t could narrow it.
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

inline bool try_reserve_large(std::vector<float>& v, std::uint64_t count) {
    if (!try_reserve(v, count)) {
        return false;
    }
    // Covers the whole capacity, which may be larger than count.
    base::advise_huge_pages(v.data(), v.capacity() * sizeof(float));
    return true;
}

inline bool try_assign_large(std::vector<float>& v, std::uint64_t count) {
    if (!try_reserve_large(v, count)) {
        return false;
    }
    // Unlike assign, resize zeroes only the elements it appends; samples already in the vector
    // stay.
    v.resize(static_cast<std::size_t>(count), 0.0f);   // within the reserved capacity: no throw
    return true;
}

}  // namespace velmora::resample::detail
