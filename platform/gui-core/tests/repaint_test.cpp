/*
 * Checks the signal that tells the shell when to draw the next frame. Requests, also from other
 * threads, share a single deadline, and the earliest one wins. Bringing it forward calls the wake
 * callback, and take_due clears it once its time has come. A fake clock gives exact deadlines,
 * while the shell loop test runs on the context's own clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui {
namespace {

// The clock stands at 100, so a request after 5 seconds gives 105, one after 9 changes nothing and
// one after 2 gives 102. Without a request the deadline is infinite.
TEST(Repaint, AfterRequestsKeepTheEarliestDeadline) {
    auto clock = std::make_shared<testing::FakeClock>(100.0);
    RepaintSignal signal(clock);
    int wakes = 0;
    signal.set_wake([&] { ++wakes; });

    EXPECT_TRUE(std::isinf(signal.deadline()));
    EXPECT_FALSE(signal.take_due(1e9));
    signal.request_after(5.0);
    EXPECT_DOUBLE_EQ(signal.deadline(), 105.0);
    signal.request_after(9.0);
    EXPECT_DOUBLE_EQ(signal.deadline(), 105.0) << "a later request keeps the earlier one";
    signal.request_after(2.0);
    EXPECT_DOUBLE_EQ(signal.deadline(), 102.0);
    // A delay that is not a number is ignored.
    signal.request_after(std::nan(""));
    EXPECT_DOUBLE_EQ(signal.deadline(), 102.0);
    EXPECT_EQ(wakes, 2) << "only requests that bring the deadline forward wake the shell";
    EXPECT_DOUBLE_EQ(signal.seconds_until_due(100.5), 1.5);

    EXPECT_FALSE(signal.take_due(101.0)) << "not yet due";
    EXPECT_TRUE(signal.take_due(102.0));
    EXPECT_TRUE(std::isinf(signal.deadline()));

    signal.request();
    EXPECT_TRUE(signal.is_due(clock->now_seconds()));
    // An immediate request has no wait left even at time 0, although the clock stands at 100.
    EXPECT_EQ(signal.seconds_until_due(0.0), 0.0);
    EXPECT_TRUE(signal.take_due(clock->now_seconds()));
}

TEST(Repaint, RequestFromAnotherThreadWakesTheShellLoop) {
    Context ctx;
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    ctx.repaint_signal()->set_wake([&] {
        std::lock_guard lock(m);
        // Kept as a flag under the mutex, so a wake that comes before the wait begins is not lost.
        woken = true;
        cv.notify_one();
    });

    int frames = 0;
    std::thread worker;
    for (int round = 0; round < 3; ++round) {
        // The shell runs a frame, then sleeps until the earliest request.
        ctx.run_frame({}, [&](Context&) { ++frames; });
        std::shared_ptr<RepaintSignal> signal = ctx.repaint_signal();
        worker = std::thread([signal, round] {
            // The last round wakes the shell when the request is made, not when it falls due, so
            // the loop below still has to wait for the deadline.
            if (round == 2) signal->request_after(0.01);
            else signal->request();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return woken; }));
        woken = false;
        lock.unlock();
        worker.join();
        while (!signal->take_due(ctx.clock().now_seconds())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(frames, 3);
}

TEST(Repaint, ManyThreadsRequestAtOnce) {
    auto clock = std::make_shared<testing::FakeClock>(0.0);
    RepaintSignal signal(clock);
    // Atomic because several threads make requests, and so may cause wakes, at once.
    std::atomic<int> wakes{0};
    signal.set_wake([&] { wakes.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) signal.request_after(10.0 + t + i * 0.001);
        });
    for (auto& th : threads) th.join();
    // The smallest delay is the first one of thread 0, so the result does not depend on how the
    // threads interleave. The number of wakes does, hence only a lower bound.
    EXPECT_DOUBLE_EQ(signal.deadline(), 10.0);
    EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace velmora::gui
