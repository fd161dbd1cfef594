/*
 * Checks that finishing waits for tracked threads to end completely, including the destruction of
 * what their bodies captured and any tracked threads they start meanwhile. The first tests call
 * finish_tracked_threads in this process and look at flags and the running count. The death tests
 * run finish_before_exit in a child process and read its stderr and exit status, since the order
 * of thread end and static destruction shows there.
 */
#include "velmora/base/tracked_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace velmora::base {
namespace {

using namespace std::chrono_literals;

// Sets its flag when destroyed, after a pause: the body's captures go on the thread itself.
struct SlowDrop {
    std::atomic<bool>* dropped;
    explicit SlowDrop(std::atomic<bool>* d) : dropped(d) {}
    // Leaves the source null, so of all the objects made while the lambda is moved to its thread,
    // just the last holder pauses and sets the flag.
    SlowDrop(SlowDrop&& other) noexcept : dropped(std::exchange(other.dropped, nullptr)) {}
    SlowDrop& operator=(SlowDrop&&) = delete;
    ~SlowDrop() {
        if (dropped == nullptr) return;
        // The pause comes before the store, so a finish that returned at the end of the body would
        // still find the flag false.
        std::this_thread::sleep_for(50ms);
        dropped->store(true);
    }
};

TEST(TrackedThread, FinishWaitsForBodyCapturesAndThreadsStartedOnTheWay) {
    std::atomic<bool> body_done{false};
    std::atomic<bool> captures_dropped{false};
    std::atomic<bool> second_done{false};
    // A plain string written on the worker, so it may be read once finish_tracked_threads has
    // returned true and not before.
    std::string name;
    ASSERT_FALSE(start_tracked_thread("velmora-worker", [&, drop = SlowDrop(&captures_dropped)] {
        // Linux limits a thread name to 16 bytes with its terminator; "velm-plr-retire" has 15
        // characters and just fits.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        std::this_thread::sleep_for(100ms);
        body_done = true;
        // A body that hands something to a thread of its own as it ends, as a retired player does.
        (void)start_tracked_thread("velm-plr-retire", [&] {
            std::this_thread::sleep_for(100ms);
            second_done = true;
        });
    }));
    // At least one, not exactly one: the body may already have started the second thread.
    EXPECT_GE(running_tracked_threads(), 1u);
    ASSERT_TRUE(finish_tracked_threads(5s));
    EXPECT_TRUE(body_done);
    EXPECT_TRUE(captures_dropped);
    EXPECT_TRUE(second_done);
    EXPECT_EQ(name, "velmora-worker");
    EXPECT_EQ(running_tracked_threads(), 0u);
}

TEST(TrackedThread, FinishGivesUpAtItsLimitAndSucceedsOnceTheThreadEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_FALSE(start_tracked_thread("velmora-worker", [released] { released.wait(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(finish_tracked_threads(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    // Giving up does not drop the thread from the count, so a later finish can still wait for it.
    EXPECT_EQ(running_tracked_threads(), 1u);
    release.set_value();
    EXPECT_TRUE(finish_tracked_threads(5s));
    EXPECT_TRUE(finish_tracked_threads(0ms)) << "nothing left to wait for";
}

TEST(TrackedThread, ManyShortThreadsAllCount) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(start_tracked_thread("velmora-worker", [&ran] { ++ran; }));
    ASSERT_TRUE(finish_tracked_threads(10s));
    EXPECT_EQ(ran.load(), 200);
}

// A static object that says so when it is destroyed: the exit runs static destructors only
// when every tracked thread has ended.
struct MarksItsDestruction {
    ~MarksItsDestruction() { std::fputs("static destroyed\n", stderr); }
};
// The object is built at the first call, so its destructor message belongs to a process that came
// through here.
void touch_static_object() { static MarksItsDestruction object; }

class TrackedThreadExitDeathTest : public ::testing::Test {
protected:
    // In this style the child runs the test program afresh instead of continuing from a bare fork,
    // which matters because earlier tests started threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TrackedThreadExitDeathTest, ExitWaitsForAThreadThatEndsInTime) {
    EXPECT_EXIT(
        {
            touch_static_object();
            (void)start_tracked_thread("velmora-worker", [] {
                // Well inside the 2 s limit, so the exit must wait and "job ended" must come
                // before the static's message.
                std::this_thread::sleep_for(300ms);
                std::fputs("job ended\n", stderr);
            });
            std::exit(finish_before_exit(0));
        },
        ::testing::ExitedWithCode(0), ::testing::ContainsRegex("job ended\nstatic destroyed"));
}

TEST_F(TrackedThreadExitDeathTest, AThreadPastTheLimitIsReportedAndStaticsAreLeftAlone) {
    EXPECT_EXIT(
        {
            touch_static_object();
            (void)start_tracked_thread("velmora-worker", [] { std::this_thread::sleep_for(30s); });
            std::exit(finish_before_exit(0));
        },
        ::testing::ExitedWithCode(unfinished_exit_status),
        ::testing::AllOf(::testing::HasSubstr("did not end within 2 s"),
                         ::testing::Not(::testing::HasSubstr("static destroyed"))));
}

}  // namespace
}  // namespace velmora::base
