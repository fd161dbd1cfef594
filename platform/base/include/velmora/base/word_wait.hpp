#pragma once

#include <atomic>
#include <cstdint>

// Sleeping on a 32-bit atomic word until it changes, for threads that hand work to each other
// many thousand times a second. std::atomic::wait gives its core away with sched_yield before it
// sleeps; on a machine busy with other programs each of those yields can cost the waiter a whole
// time slice of someone else's, and a render that waits once a block then runs several times
// slower than on one thread. Here a waiter spins briefly, then sleeps in the kernel; a wake only
// enters the kernel when someone sleeps on a word. A word is waited on and woken through these
// functions only, never through std::atomic::wait and notify (they do not see each other).
// Nothing allocates or locks.
namespace velmora::base {

// Returns once `word` no longer holds `old` (at once when it does not), its new value loaded
// with acquire order. Wakes without a change are absorbed.
std::uint32_t wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t old) noexcept;

// Wakes one, or every, thread sleeping in `wait_while_equal` on `word`; called after the
// change that the sleepers wait for.
void wake_one(std::atomic<std::uint32_t>& word) noexcept;
void wake_all(std::atomic<std::uint32_t>& word) noexcept;
// Wakes up to `count` of them (none for 0).
void wake_some(std::atomic<std::uint32_t>& word, std::uint32_t count) noexcept;

}  // namespace velmora::base
