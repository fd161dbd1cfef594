// The device callback's work (settings, seek, mix, pitch shift) neither allocates nor frees on
// the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "player_fixture.hpp"
#include "velmora/fx/pitch_shifter.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::playback {
namespace {

constexpr std::uint32_t rate = 48000;

// Each track is a sine of its own frequency, 20000 frames long; some loop ends and seeks below go
// past that length.
std::vector<std::vector<float>> five_tracks() {
    std::vector<std::vector<float>> tracks;
    for (int t = 0; t < 5; ++t) {
        std::vector<float> v(20000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.1f * std::sin(0.01f * static_cast<float>((t + 1) * i));
        tracks.push_back(std::move(v));
    }
    return tracks;
}

// Successive n switch the loop off at multiples of 3, step the speed from 0.5 to 1.5 and, above n
// = 110, put the loop end past the tracks' 20000 frames. The NaN gain makes the render meet a
// non-finite value as well.
TransportSettings looping(int n) {
    TransportSettings s = test::playing_settings();
    s.loop_active = n % 3 != 0;
    s.loop_start = 1000;
    s.loop_end = 9000 + 100 * static_cast<std::uint64_t>(n);
    s.ramp_seconds = 0.004f;
    s.track_gains = {1.0f, 0.5f, 0.0f, 2.0f, std::nanf("")};
    s.speed = 0.5 + 0.1 * (n % 11);
    s.master_gain = 0.8f;
    return s;
}

TEST(RenderAllocation, BlocksWithSettingsSeeksAndShiftingAllocateNothing) {
    auto start = BufferPlayer::create(rate, test::mono_tracks(rate, five_tracks()), test::playing_settings(), 0);
    fx::PitchShifter left_shifter(static_cast<float>(rate));
    fx::PitchShifter right_shifter(static_cast<float>(rate));
    std::vector<float> l(256);
    std::vector<float> r(256);
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    for (int n = 0; n < 400; ++n) {
        if (n % 4 == 0) start.settings.post(looping(n));  // control side, not counted
        // From n = 210 on the target, 210 × 97 = 20370, lies past the end of the tracks, so such
        // seeks are covered too.
        if (n % 7 == 0) start.transport->request_seek(static_cast<std::uint64_t>(n) * 97);
        // Made after the post and the seek request, so that the counts cover only the callback's
        // share of the work.
        const testing::AllocationCounter counter;
        // The shift is the inverse of the speed's pitch change: +12 semitones at speed 0.5, 0 at
        // 1.0.
        const auto semitones = static_cast<float>(-12.0 * std::log2(0.5 + 0.1 * (n % 11)));
        left_shifter.set_semitones(semitones);
        right_shifter.set_semitones(semitones);
        start.player.render(l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = left_shifter.process(l[i]);
            r[i] = right_shifter.process(r[i]);
        }
        allocations += counter.allocations();
        frees += counter.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    // Settings did come back through the mailbox, so the zero counts were reached while settings
    // were being replaced.
    EXPECT_GT(start.settings.returned_count(), 0u);
}

TEST(RenderAllocation, AudioThreadAllocatesAndLocksNothingWhileTheControlSidePosts) {
    auto start = BufferPlayer::create(rate, test::mono_tracks(rate, five_tracks()), test::playing_settings(), 0);
    std::atomic<bool> stop{false};
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t locks = 0;
    std::atomic<std::uint64_t> blocks{0};
    // The thread owns the player, while the settings and transport ends stay behind for the
    // posting loop. The lambda is mutable because render changes the player it holds.
    std::thread audio([&, player = std::move(start.player)]() mutable {
        std::vector<float> l(128);
        std::vector<float> r(128);
        fx::PitchShifter shifter(static_cast<float>(rate));
        // The counters start once the buffers and the shifter exist, so setting those up isn't
        // counted.
        const testing::AllocationCounter counter;
        const testing::LockCounter lock_counter;
        while (!stop.load(std::memory_order_acquire)) {
            shifter.set_semitones(static_cast<float>(blocks.load(std::memory_order_relaxed) % 5));
            player.render(l, r);
            for (float& x : l) x = shifter.process(x);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        allocations = counter.allocations();
        frees = counter.frees();
        locks = lock_counter.locks() + lock_counter.waits();
        // The player, its mailbox end and the shifter go here, after counting: a real stream
        // drops them on the output worker.
    });
    // Post until both sides have done a fair share of work together.
    for (int n = 0; n < 20000 || blocks.load(std::memory_order_relaxed) < 2000; ++n) {
        start.settings.post(looping(n));
        if (n % 5 == 0) start.transport->request_seek(static_cast<std::uint64_t>(n));
        if (n % 64 == 0) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    // The audio thread writes the three totals as plain integers, so they may be read only after
    // this join.
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(locks, 0u) << "locks and waits on the render thread";
    EXPECT_GE(blocks.load(), 2000u);
}

}  // namespace
}  // namespace velmora::playback
