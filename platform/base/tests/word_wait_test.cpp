#include "velmora/base/word_wait.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace velmora::base {
namespace {

TEST(WordWait, ReturnsAtOnceWhenTheWordAlreadyDiffers) {
    std::atomic<std::uint32_t> word{7};
    EXPECT_EQ(wait_while_equal(word, 6), 7u);
}

TEST(WordWait, ASleeperWakesToTheNewValue) {
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::uint32_t> seen{0};
    std::jthread sleeper([&] { seen.store(wait_while_equal(word, 0)); });
    // Long enough for the sleeper to be in the kernel on most runs; either way it must wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
