#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/sync/invariant.hpp"

namespace velmora::sync {

// A fixed ring of owned pointers between one producer and one consumer. Each end is guarded by
// its own try-lock byte: an operation that finds its end busy gives up at once instead of
// waiting, so neither side ever blocks the other. The slot array is allocated by the
// constructor; push and pop never allocate. Popped values are owned by the caller.
template <class T>
class SpscRing {
public:
    // `capacity` must be a power of two of at least 1.
    explicit SpscRing(std::size_t capacity)
        : capacity_(capacity), mask_(capacity - 1) {
        if (capacity == 0 || (capacity & (capacity - 1)) != 0)
            detail::stop_broken("spsc ring capacity is not a power of two");
        slots_.reset(new T*[capacity]());
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;
    // Frees everything still in the ring; no end may be in use any more.
    ~SpscRing() {
        std::uint64_t r = read_count_.load(std::memory_order_acquire);
        const std::uint64_t w = write_count_.load(std::memory_order_acquire);
        for (; r != w; ++r) delete slot(r);
    }

    std::uint64_t capacity() const { return capacity_; }

    // Producer end; never allocates. Gives `value` back (non-null) when the producer end is busy
    // or the ring is full, and an empty pointer once the ring owns it.
    std::unique_ptr<T> try_push(std::unique_ptr<T> value) noexcept {
        if (producer_lock_.exchange(1, std::memory_order_acquire) != 0) return value;
        const std::uint64_t w = write_count_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_count_.load(std::memory_order_acquire);
        if (w - r == capacity_) {
            producer_lock_.store(0, std::memory_order_release);
            return value;
        }
        slot(w) = value.release();
        write_count_.store(w + 1, std::memory_order_release);
        producer_lock_.store(0, std::memory_order_release);
        return nullptr;
    }

    // Consumer end; never allocates or frees. Empty when the consumer end is busy or the ring
    // is empty.
    std::unique_ptr<T> try_pop() noexcept {
        if (consumer_lock_.exchange(1, std::memory_order_acquire) != 0) return nullptr;
        const std::uint64_t r = read_count_.load(std::memory_order_relaxed);
        const std::uint64_t w = write_count_.load(std::memory_order_acquire);
        if (r == w) {
            consumer_lock_.store(0, std::memory_order_release);
            return nullptr;
        }
        std::unique_ptr<T> value(slot(r));
        slot(r) = nullptr;
        read_count_.store(r + 1, std::memory_order_release);
        consumer_lock_.store(0, std::memory_order_release);
        return value;
    }

    // Consumer end, control side only: pops and frees until the ring is empty or its end is
    // busy (the rest goes at the next drain). Returns how many values were freed.
    std::size_t drain_retired() {
        std::size_t freed = 0;
        while (std::unique_ptr<T> value = try_pop()) {
            value.reset();
            ++freed;
        }
        return freed;
    }

    // Values in the ring as the calling end sees them; exact only while the other end is idle.
    std::uint64_t size() const {
        return write_count_.load(std::memory_order_acquire) - read_count_.load(std::memory_order_acquire);
    }

private:
    T*& slot(std::uint64_t count) noexcept { return slots_[count & mask_]; }

    std::unique_ptr<T*[]> slots_;  // one allocation, at construction
    std::uint64_t capacity_;
    std::uint64_t mask_;
    // Each count is written by one end only; they sit on their own cache lines so that the two
    // threads do not contend for one line.
    alignas(64) std::atomic<std::uint64_t> write_count_{0};
    std::atomic<std::uint8_t> producer_lock_{0};
    alignas(64) std::atomic<std::uint64_t> read_count_{0};
    std::atomic<std::uint8_t> consumer_lock_{0};
};

}  // namespace velmora::sync
