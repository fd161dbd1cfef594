#include "velmora/base/word_wait.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

namespace velmora::base {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// A few microseconds, about what the standard library's relaxing and yielding took when the
// machine was idle; then the waiter sleeps.
constexpr int spins = 100;

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Sleepers by word, shared by the words that hash alike: a wake looks here before it enters the
// kernel, so an unwatched word costs a load.
struct alignas(64) Sleepers {
    std::atomic<std::uint32_t> count{0};
};
std::array<Sleepers, 32> sleepers;

std::atomic<std::uint32_t>& sleepers_of(const void* word) noexcept {
    return sleepers[(reinterpret_cast<std::uintptr_t>(word) >> 6) % sleepers.size()].count;
}

std::uint32_t* address_of(const std::atomic<std::uint32_t>& word) noexcept {
    return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}

void wake(std::atomic<std::uint32_t>& word, int count) noexcept {
    // Pairs with the sleeper's count-then-check: either it sees the change, or this sees it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_of(&word).load(std::memory_order_relaxed) == 0) return;
    (void)syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

std::uint32_t wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept {
    std::uint32_t now = word.load(std::memory_order_acquire);
    for (int i = 0; now == old && i < spins; ++i) {
        relax();
        now = word.load(std::memory_order_acquire);
    }
    if (now != old) return now;
    std::atomic<std::uint32_t>& count = sleepers_of(&word);
    count.fetch_add(1, std::memory_order_seq_cst);
    while ((now = word.load(std::memory_order_seq_cst)) == old) {
        // Returns at a wake, a signal or when the word already differs; the loop looks again.
        (void)syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
    }
    count.fetch_sub(1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_acquire);
    return now;
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept { wake(word, 1); }

void wake_all(std::atomic<std::uint32_t>& word) noexcept { wake(word, INT_MAX); }

void wake_some(std::atomic<std::uint32_t>& word, std::uint32_t count) noexcept {
    if (count != 0) wake(word, static_cast<int>(std::min<std::uint32_t>(count, INT_MAX)));
}

}  // namespace velmora::base
