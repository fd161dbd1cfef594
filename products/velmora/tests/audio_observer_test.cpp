#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "velmora/app/state/audio_observer.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A player as the observer sees it: a frame that moves while `advancing`, flags the test sets,
// and a shared block that can go away.
struct FakeBlock {
    std::atomic<std::uint64_t> frame{0};
    std::atomic<bool> advancing{true};
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> gone{false};
    std::shared_ptr<std::atomic<bool>> playing = std::make_shared<std::atomic<bool>>(false);

    ObservedPlayer observed() {
        return {[this]() -> std::optional<device::TransportSnapshot> {
                    if (gone) return std::nullopt;
                    if (advancing) frame += 960;
                    return device::TransportSnapshot{frame, 48000, playing->load(), ended};
                },
                [this]() -> std::optional<std::string> {
                    if (failed) return std::string("Stream error.");
                    return std::nullopt;
                },
                playing};
    }
};

// Counts the repaint requests and lets the test wait for them.
struct Repaints {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> at;

    engine::Repaint request() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                at.push_back(Clock::now());
            }
            changed.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
    // Waits until `pred` holds or `limit` passes; re-checked at every request and every 2 ms.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 5s) {
        const auto end = Clock::now() + limit;
        std::unique_lock lock(mutex);
        while (!pred()) {
            if (Clock::now() >= end) return false;
            changed.wait_for(lock, 2ms);
        }
        return true;
    }
};

struct ObserverRig {
    ObserverRig() {
        auto started = AudioObserver::start(block.observed(), repaints.request());
        EXPECT_TRUE(started);
        observer = std::move(*started);
    }
    // As the player's settings do: store the flag, wake the observer when it changed.
    void set_playing(bool playing) {
        if (block.playing->exchange(playing) != playing) observer->wake();
    }
    FakeBlock block;
    Repaints repaints;
    std::unique_ptr<AudioObserver> observer;
};

TEST(AudioObserver, TicksWhilePlayingAndRepaintsOnlyOnChange) {
    ObserverRig rig;
    ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.observer->counts().blocking_waits >= 1; }));
    rig.set_playing(true);
    // The first repaint follows the wake, each later one a timed wait; the count of a wait lands
    // just after the repaint before it, so both are awaited.
    ASSERT_TRUE(rig.repaints.wait_for(
        [&] { return rig.repaints.at.size() >= 10 && rig.observer->counts().timed_waits >= 10; }));
    const AudioObserver::Counts playing = rig.observer->counts();
    // Every wait while playing is bounded by one tick: repaints at most a tick apart.
    EXPECT_EQ(playing.blocking_waits, 1u);
    EXPECT_GE(playing.timed_waits, 10u);
    {
        std::lock_guard lock(rig.repaints.mutex);
        Clock::duration widest{};
        for (std::size_t i = 1; i < rig.repaints.at.size(); ++i)
            widest = std::max(widest, rig.repaints.at[i] - rig.repaints.at[i - 1]);
        std::printf("widest gap between repaints while playing: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(widest).count());
    }

    // A frame that stands still asks for nothing.
    rig.block.advancing = false;
    const std::uint64_t waits = rig.observer->counts().timed_waits;
    ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.observer->counts().timed_waits >= waits + 6; }));
    const std::size_t still = rig.repaints.count();
    ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.observer->counts().timed_waits >= waits + 12; }));
    EXPECT_EQ(rig.repaints.count(), still);
}

TEST(AudioObserver, StoppedBlocksWithoutRepaints) {
    ObserverRig rig;
    rig.observer->wake();  // a wake-up with nothing playing changes nothing
    ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.observer->counts().blocking_waits >= 2; }));
    const std::size_t before = rig.repaints.count();
    const std::uint64_t timed = rig.observer->counts().timed_waits;
    EXPECT_FALSE(rig.repaints.wait_for([&] { return rig.repaints.at.size() > before; }, 200ms));
    EXPECT_EQ(rig.observer->counts().timed_waits, timed);
    EXPECT_EQ(timed, 0u);
}

TEST(AudioObserver, EndOrOutputFailureStopsTheTicksUntilTheNextWake) {
    for (const bool failure : {false, true}) {
        ObserverRig rig;
        rig.set_playing(true);
        ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.repaints.at.size() >= 2; }));
        const std::uint64_t blocking = rig.observer->counts().blocking_waits;
        rig.block.advancing = false;
        (failure ? rig.block.failed : rig.block.ended) = true;
        // One last repaint, then a wait without limit.
        ASSERT_TRUE(rig.repaints.wait_for([&] { return rig.observer->counts().blocking_waits > blocking; }))
            << failure;
        const std::size_t after = rig.repaints.count();
        const std::uint64_t timed = rig.observer->counts().timed_waits;
        EXPECT_FALSE(rig.repaints.wait_for([&] { return rig.repaints.at.size() > after; }, 100ms));
        EXPECT_EQ(rig.observer->counts().timed_waits, timed);
        // Playing again (a seek back and play) wakes it.
        rig.block.ended = false;
        rig.block.failed = false;
        rig.block.advancing = true;
        rig.set_playing(false);
        rig.set_playing(true);
        EXPECT_TRUE(rig.repaints.wait_for([&] { return rig.repaints.at.size() > after + 2; })) << failure;
    }
}

TEST(AudioObserver, EndsWhenThePlayerGoes) {
    for (const bool playing : {false, true}) {
        ObserverRig rig;
        rig.set_playing(playing);
        ASSERT_TRUE(rig.repaints.wait_for([&] {
            const AudioObserver::Counts c = rig.observer->counts();
            return c.blocking_waits + c.timed_waits >= 2 || (!playing && c.blocking_waits >= 1);
        }));
        const auto start = Clock::now();
        rig.observer.reset();  // joins the thread
        const auto took = Clock::now() - start;
        // A missed wake leaves a stopped observer blocked for good; the bound only catches that,
        // with room for a loaded machine.
        EXPECT_LT(took, 5s) << playing;
    }
    // The shared block going first ends the thread at its next tick.
    ObserverRig rig;
    rig.set_playing(true);
    rig.block.gone = true;
    EXPECT_TRUE(rig.repaints.wait_for([&] { return !rig.observer->running(); }));
}

}  // namespace
}  // namespace velmora::app
