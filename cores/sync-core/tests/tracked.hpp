#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::sync::test {

// A value that counts how many of its kind are alive, so a test sees every free.
struct Tracked {
    static inline std::atomic<std::int64_t> live{0};
    explicit Tracked(std::uint64_t v) : value(v) { live.fetch_add(1, std::memory_order_relaxed); }
    Tracked(const Tracked& other) : value(other.value) { live.fetch_add(1, std::memory_order_relaxed); }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { live.fetch_sub(1, std::memory_order_relaxed); }
    std::uint64_t value;
};

}  // namespace velmora::sync::test
