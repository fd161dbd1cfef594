/*
 * Checks the counters for heap use and mutex use. Each counter reports what its own thread did
 * since the counter was constructed, so the tests read totals at chosen moments and compare them
 * with sums worked out by hand. Work on a second thread, blocks older than the counter and nested
 * counters mark the limits of what is counted. Sanitizer builds skip the parts where the sanitizer
 * takes over the calls.
 */
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/alloc_counter.hpp"

namespace velmora::testing {
namespace {

// The alignment goes beyond what plain operator new promises, so the aligned form is used. The 200
// bytes are padded to 256, the next multiple of 128.
struct alignas(128) Wide {
    char bytes[200];
};

TEST(AllocationCounter, CountsOnlyTheCallingThread) {
    AllocationCounter counter;
    std::thread([] { std::vector<int> elsewhere(100); }).join();
    // Starting the thread may itself allocate on this thread, so the baseline is read after the
    // join.
    const auto after_thread = counter.allocations();
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(counter.allocations(), after_thread + 1);
    p.reset();
    EXPECT_GE(counter.frees(), 1u);
}

// Retained is what was allocated since the counter started and not freed again: freeing an older
// block does not lower it, and an inner counter sees only its own part.
TEST(AllocationCounter, RetainedLeavesOutWhatWasFreedAgain) {
    auto older = std::make_unique<std::array<char, 40>>();
    AllocationCounter outer;
    auto kept = std::make_unique<std::array<char, 24>>();
    { const std::vector<double> temporary(100); }
    older.reset();
    EXPECT_EQ(outer.allocations(), 2u);
    // The array of 24 chars plus 100 doubles of 8 bytes; the older block was there before the
    // counter.
    EXPECT_EQ(outer.bytes(), 24u + 800u);
    EXPECT_EQ(outer.retained_allocations(), 1u);
    EXPECT_EQ(outer.retained_bytes(), 24u);
    {
        AllocationCounter inner;
        auto aligned = std::make_unique<Wide>();
        // Allocated before `inner` began, so freeing it lowers only the outer total: 24 + 256 - 24
        // = 256.
        kept.reset();
        EXPECT_EQ(inner.retained_allocations(), 1u);
        EXPECT_EQ(inner.retained_bytes(), sizeof(Wide));
        EXPECT_EQ(outer.retained_bytes(), sizeof(Wide));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % alignof(Wide), 0u);
    }
    EXPECT_EQ(outer.retained_allocations(), 0u);
    EXPECT_EQ(outer.retained_bytes(), 0u);
}

// The C allocation functions count like operator new, and free like delete.
TEST(AllocationCounter, CountsTheMallocFamily) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator serves malloc";
#else
    // Through volatile pointers, so that the compiler keeps every call.
    void* (*volatile do_malloc)(std::size_t) = std::malloc;
    void* (*volatile do_calloc)(std::size_t, std::size_t) = std::calloc;
    void* (*volatile do_realloc)(void*, std::size_t) = std::realloc;
    void* (*volatile do_aligned)(std::size_t, std::size_t) = std::aligned_alloc;
    void (*volatile do_free)(void*) = std::free;
    AllocationCounter counter;
    void* a = do_malloc(10);
    void* b = do_calloc(4, 8);
    a = do_realloc(a, 100);
    void* c = do_aligned(64, 128);
    void* d = nullptr;
    const int aligned = ::posix_memalign(&d, 256, 16);
    // Read before the blocks are freed and before any expectation runs, so that nothing else
    // enters the totals.
    const auto allocations = counter.allocations(), bytes = counter.bytes(), frees = counter.frees();
    bool zeroed = true;
    for (int i = 0; i < 32; ++i) zeroed = zeroed && static_cast<unsigned char*>(b)[i] == 0;
    do_free(a);
    do_free(b);
    do_free(c);
    do_free(d);
    const auto all_frees = counter.frees(), retained = counter.retained_allocations();
    ASSERT_EQ(aligned, 0);
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 256, 0u);
    EXPECT_EQ(allocations, 5u) << "malloc, calloc, realloc, aligned_alloc, posix_memalign";
    // Realloc counts as a new block of its full 100 bytes, not as the 90 added, which gives 286 in
    // all.
    EXPECT_EQ(bytes, 10u + 32u + 100u + 128u + 16u);
    EXPECT_EQ(frees, 1u) << "the block realloc replaced";
    EXPECT_EQ(all_frees, 5u);
    EXPECT_EQ(retained, 0u);
#endif
}

TEST(LockCounter, CountsMutexLocksAndWaitsOnTheCallingThread) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps the lock calls for itself";
#endif
    ASSERT_TRUE(LockCounter::counting());
    std::mutex m;
    std::condition_variable cv;
    LockCounter counter;
    std::thread([&] { std::lock_guard lock(m); }).join();
    // The lock was taken and released on the other thread, so this counter stays at zero.
    EXPECT_EQ(counter.locks(), 0u);
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    (void)m.try_lock();
    m.unlock();
    // One from the unique_lock and one from try_lock; taking the mutex again inside the wait adds
    // none.
    EXPECT_EQ(counter.locks(), 2u);
    EXPECT_EQ(counter.waits(), 1u);
}

}  // namespace
}  // namespace velmora::testing
