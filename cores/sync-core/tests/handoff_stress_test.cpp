// Two threads drive the two ends as the control side and the audio thread do; these run under
// ThreadSanitizer too (make test-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tracked.hpp"
#include "velmora/sync/owned_mailbox.hpp"
#include "velmora/sync/spsc_ring.hpp"

namespace velmora::sync {
namespace {

using test::Tracked;

constexpr std::uint64_t post_count = 1'000'000;

// A stalled hand-off ends the test with a message, well before the test runner's own timeout.
constexpr std::chrono::seconds stall_limit{300};

TEST(HandoffStress, RingCarriesAMillionValuesInOrder) {
    Tracked::live = 0;
    {
        // A ring of 1024 wraps about a thousand times; a tiny one would make each value a
        // thread switch, which a busy two-core machine turns into minutes.
        SpscRing<Tracked> ring(1024);
        std::atomic<bool> give_up{false};
        std::thread producer([&] {
            for (std::uint64_t i = 0; i < post_count; ++i) {
                auto v = std::make_unique<Tracked>(i);
                while ((v = ring.try_push(std::move(v))) != nullptr) {
                    if (give_up.load(std::memory_order_relaxed)) return;
                    std::this_thread::yield();
                }
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + stall_limit;
        std::uint64_t expected = 0;
        bool in_order = true;
        while (expected < post_count) {
            if (auto v = ring.try_pop()) {
                in_order = in_order && v->value == expected;
                ++expected;
            } else if (std::chrono::steady_clock::now() > deadline) {
                give_up = true;
                break;
            } else {
                std::this_thread::yield();
            }
        }
        producer.join();
        while (ring.try_pop()) {
        }
        ASSERT_EQ(expected, post_count) << "the ring stalled after " << expected << " values in "
                                        << stall_limit.count() << " s";
        EXPECT_TRUE(in_order);
        EXPECT_EQ(ring.size(), 0u);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(HandoffStress, MailboxTakesOnlyNewerValuesAndFreesEveryBoxOnce) {
    Tracked::live = 0;
    std::uint64_t applied = 0;
    std::uint64_t last = 0;
    bool increasing = true;
    {
        auto mailbox = OwnedMailbox<Tracked>::create(8);
        std::atomic<bool> posting_done{false};
        std::atomic<bool> audio_done{false};
        std::atomic<bool> give_up{false};
        // `applied`, `last` and `increasing` belong to the audio thread until it is joined.
        std::thread audio([&, consumer = std::move(mailbox.consumer)]() mutable {
            auto block = [&] {
                return consumer.receive([&](const Tracked& t) {
                    increasing = increasing && (applied == 0 || t.value > last);
                    last = t.value;
                    ++applied;
                });
            };
            // After the last post the newest value is still pending or already applied.
            while (!posting_done.load(std::memory_order_acquire) || last != post_count) {
                if (block()) continue;
                if (give_up.load(std::memory_order_relaxed)) break;
                std::this_thread::yield();
            }
            audio_done.store(true, std::memory_order_release);
        });
        for (std::uint64_t i = 1; i <= post_count; ++i) mailbox.producer.post(Tracked(i));
        posting_done.store(true, std::memory_order_release);
        const auto deadline = std::chrono::steady_clock::now() + stall_limit;
        // Keep draining so that a parked box can go back and the last value be taken.
        while (!audio_done.load(std::memory_order_acquire)) {
            mailbox.producer.drain_returned();
            if (std::chrono::steady_clock::now() > deadline) give_up = true;
            std::this_thread::yield();
        }
        audio.join();
    }
    EXPECT_TRUE(increasing);
    EXPECT_EQ(last, post_count) << "the mailbox stalled " << stall_limit.count() << " s after the last post";
    EXPECT_GT(applied, 0u);
    EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
}  // namespace velmora::sync
