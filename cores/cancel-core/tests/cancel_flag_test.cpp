/*
 * Checks that a waiter runs exactly once when its flag is set, and not at all once its
 * registration is gone. The first tests stay on one thread and cover repeated cancels, late
 * registration, release, throwing waiters and re-entry from inside a waiter. The last two put
 * registration and cancellation on different threads, where either may come first.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/cancel_flag.hpp"

namespace velmora {
namespace {

TEST(CancelFlag, OnlyTheFirstCancelActs) {
    auto flag = CancelFlag::create();
    EXPECT_FALSE(flag->is_cancelled());
    EXPECT_TRUE(flag->check().has_value());
    int calls = 0;
    auto reg = flag->register_waiter([&] { ++calls; });
    EXPECT_TRUE(flag->cancel());
    EXPECT_FALSE(flag->cancel());
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(flag->check().has_value());
    EXPECT_EQ(flag->check().error(), "Operation cancelled.");
}

TEST(CancelFlag, WaiterOnAlreadyCancelledFlagRunsAtOnce) {
    auto flag = CancelFlag::create();
    flag->cancel();
    int calls = 0;
    // The flag is already set, so the waiter has run before register_waiter returns, and the
    // registration comes back with id 0.
    const auto reg = flag->register_waiter([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(reg.active());
}

TEST(CancelFlag, ReleasedWaiterIsNotCalled) {
    auto flag = CancelFlag::create();
    int kept = 0, dropped = 0;
    auto keep = flag->register_waiter([&] { ++kept; });
    {
        auto drop = flag->register_waiter([&] { ++dropped; });
    }
    flag->cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(CancelFlag, ThrowingWaiterDoesNotStopTheOthers) {
    auto flag = CancelFlag::create();
    int calls = 0;
    // Ids rise from 1 and the map is walked in id order, so the throwing waiter runs first;
    // registered second, it would prove nothing.
    auto a = flag->register_waiter([] { throw std::runtime_error("boom"); });
    auto b = flag->register_waiter([&] { ++calls; });
    EXPECT_TRUE(flag->cancel());
    EXPECT_EQ(calls, 1);
}

TEST(CancelFlag, WaiterThatDropsItsOwnRegistrationDoesNotDeadlock) {
    auto flag = CancelFlag::create();
    CancelRegistration self;
    bool ran = false;
    // By the time this runs, cancel has moved the waiters into a local map and dropped the lock,
    // so release can take the mutex and its erase finds nothing.
    self = flag->register_waiter([&] {
        self.release();
        ran = true;
    });
    flag->cancel();
    EXPECT_TRUE(ran);

    // The same on a flag that is already set: the waiter runs inside register_waiter.
    CancelRegistration again;
    bool nested = false;
    again = flag->register_waiter([&] {
        CancelRegistration inner = flag->register_waiter([&] { nested = true; });
    });
    EXPECT_TRUE(nested);
}

TEST(CancelFlag, RegistrationOutlivingTheFlagIsHarmless) {
    CancelRegistration reg;
    {
        auto flag = CancelFlag::create();
        reg = flag->register_waiter([] {});
    }
    reg.release();
    EXPECT_FALSE(reg.active());
}

TEST(CancelFlag, WaiterOnAnotherThreadIsWoken) {
    auto flag = CancelFlag::create();
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    std::thread waiter([&] {
        auto reg = flag->register_waiter([&] {
            std::lock_guard lock(m);
            woken = true;
            cv.notify_all();
        });
        // `m` is taken only after registering, because a flag already set runs the waiter on this
        // thread, and the waiter locks `m` itself. The predicate covers a wake-up that came before
        // the wait.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return woken; });
    });
    flag->cancel();
    waiter.join();
    EXPECT_TRUE(woken);
}

// Registration racing cancellation: every waiter runs exactly once, whichever side wins.
TEST(CancelFlag, NoLostWakeUpUnderRace) {
    constexpr int rounds = 200;
    constexpr int threads = 4;
    for (int round = 0; round < rounds; ++round) {
        auto flag = CancelFlag::create();
        std::atomic<int> calls{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> registrars;
        std::vector<CancelRegistration> regs(threads);
        for (int t = 0; t < threads; ++t) {
            registrars.emplace_back([&, t] {
                while (!go.load()) {
                }
                regs[static_cast<std::size_t>(t)] = flag->register_waiter([&] { calls.fetch_add(1); });
            });
        }
        go.store(true);
        flag->cancel();
        // Waiters run inside cancel or inside register_waiter, so once cancel has returned and the
        // threads are joined, all four calls are counted.
        for (auto& r : registrars) r.join();
        ASSERT_EQ(calls.load(), threads) << "round " << round;
    }
}

}  // namespace
}  // namespace velmora
