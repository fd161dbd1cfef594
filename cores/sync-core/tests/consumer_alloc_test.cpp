/*
 * Runs an owned mailbox and a lease mailbox for 40 blocks on one thread and requires that
 * receiving, taking and reading on the consumer side leave the heap alone. Posting comes first in
 * each block and stays outside the count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/sync/lease_mailbox.hpp"
#include "velmora/sync/owned_mailbox.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::sync {
namespace {

struct Settings {
    std::vector<float> gains;
    double speed = 1.0;
};

TEST(ConsumerAllocation, AudioSideOfTheMailboxesNeitherAllocatesNorFrees) {
    auto mailbox = OwnedMailbox<Settings>::create(8);
    auto lease = LeaseMailbox<Settings>::create(8);
    double sum = 0.0;
    std::uint64_t audio_allocations = 0;
    std::uint64_t audio_frees = 0;
    for (int block = 0; block < 40; ++block) {
        // Control side: a post every block for the first half, then nothing while boxes pile up.
        if (block < 20) mailbox.producer.post(Settings{std::vector<float>(5, 0.5f), 1.0 + block});
        if (block < 6) lease.producer.post(Settings{std::vector<float>(3, 1.0f), 2.0});
        // Built after both posts, because their boxes and vectors do allocate and would otherwise
        // end up in the audio totals.
        const testing::AllocationCounter counter;
        mailbox.consumer.receive([&](const Settings& s) { sum += s.speed + s.gains[0]; });
        lease.consumer.take();
        if (lease.consumer.active()) sum += lease.consumer.active().value().speed;
        audio_allocations += counter.allocations();
        audio_frees += counter.frees();
    }
    EXPECT_EQ(audio_allocations, 0u);
    EXPECT_EQ(audio_frees, 0u);
    // Shows that values did reach the consumers, so the zero totals do not come from idle blocks.
    EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace velmora::sync
