#include "velmora/base/word_wait.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::base {
namespace {

TEST(WordWait, ReturnsAtOnceWhenTheWordAlreadyDiffers) {
    std::atomic<std::uint32_t> word{7};
    EXPECT_EQ(wait_while_equal(word, 6), 7u);
}

// Whether the thread `tid` of this process is blocked in the futex call (the kernel names the
// call a thread is blocked in as the first field of its "syscall" file).
bool in_futex(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    file >> number;
    return file && number == SYS_futex;
}

TEST(WordWait, ASleeperWakesToTheNewValue) {
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::uint32_t> seen{0};
    std::atomic<pid_t> tid{0};
    std::jthread sleeper([&] {
        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        seen.store(wait_while_equal(word, 0));
    });
    // The change comes only once the sleeper is asleep in the kernel, so the sleeping path runs.
    while (tid.load() == 0 || !in_futex(tid.load())) std::this_thread::yield();
    word.store(5, std::memory_order_release);
    wake_one(word);
    sleeper.join();
    EXPECT_EQ(seen.load(), 5u);
}

// Two threads hand a token back and forth many times, each sleeping on its own turn; a lost
// wake leaves both asleep and the test never ends.
TEST(WordWait, APingPongLosesNoWake) {
    constexpr std::uint32_t rounds = 20000;
    std::atomic<std::uint32_t> turn{0};
    std::jthread other([&] {
        for (std::uint32_t k = 1; k < 2 * rounds; k += 2) {
            std::uint32_t now = turn.load(std::memory_order_acquire);
            while (now != k) now = wait_while_equal(turn, now);
            turn.store(k + 1, std::memory_order_release);
            wake_one(turn);
        }
    });
    for (std::uint32_t k = 0; k < 2 * rounds; k += 2) {
        std::uint32_t now = turn.load(std::memory_order_acquire);
        while (now != k) now = wait_while_equal(turn, now);
        turn.store(k + 1, std::memory_order_release);
        wake_one(turn);
    }
    other.join();
    EXPECT_EQ(turn.load(), 2 * rounds);
}

// Every sleeper on a word, and on words that share its sleeper count, hears a wake of all.
TEST(WordWait, WakeAllReachesEverySleeper) {
    std::array<std::atomic<std::uint32_t>, 2> words{};
    std::atomic<int> woken{0};
    std::vector<std::jthread> sleepers;
    for (int i = 0; i < 6; ++i)
        sleepers.emplace_back([&, i] {
            (void)wait_while_equal(words[static_cast<std::size_t>(i % 2)], 0);
            woken.fetch_add(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::atomic<std::uint32_t>& w : words) {
        w.store(1, std::memory_order_release);
        wake_all(w);
    }
    for (std::jthread& t : sleepers) t.join();
    EXPECT_EQ(woken.load(), 6);
}

}  // namespace
}  // namespace velmora::base
