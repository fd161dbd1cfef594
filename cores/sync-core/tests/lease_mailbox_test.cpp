/*
 * Follows values through a lease mailbox on one thread: a post leaves a value pending, a take
 * claims a slot and makes the value the active lease, and replacing or dropping that lease writes
 * the value back to its slot. A written-back value keeps its slot busy and stays alive until the
 * control side frees it or the mailbox goes away.
 */
#include "velmora/sync/lease_mailbox.hpp"

#include <gtest/gtest.h>

#include "tracked.hpp"

namespace velmora::sync {
namespace {

using test::Tracked;

// Resets the shared live count before each test and expects zero once the test's mailbox is
// destroyed.
class LeaseMailboxTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "a value leaked or was freed twice"; }
};

TEST_F(LeaseMailboxTest, TakeMakesAnActiveLeaseAndTheNextTakeWritesItBack) {
    auto m = LeaseMailbox<Tracked>::create(3);
    EXPECT_FALSE(m.consumer.take());  // nothing pending; the claimed slot is released again
    m.producer.post(Tracked(1));
    ASSERT_TRUE(m.consumer.take());
    EXPECT_EQ(m.consumer.active().value().value, 1u);
    EXPECT_EQ(m.consumer.active().slot_index(), 0u);
    EXPECT_EQ(m.consumer.active().token(), 1u);

    m.producer.post(Tracked(2));
    ASSERT_TRUE(m.consumer.take());
    EXPECT_EQ(m.consumer.active().value().value, 2u);
    // Slot 0 is still occupied by the first value, so the second take claims slot 1 and its token
    // is 1 << 1 = 2.
    EXPECT_EQ(m.consumer.active().slot_index(), 1u);
    EXPECT_EQ(m.consumer.active().token(), 2u);
    // The first value sits in its slot for the control side, which frees it with the table.
    ASSERT_NE(m.producer.returned(0), nullptr);
    EXPECT_EQ(m.producer.returned(0)->value, 1u);
    EXPECT_EQ(m.producer.returned_token(0), 1u);
    EXPECT_EQ(Tracked::live, 2);
}

TEST_F(LeaseMailboxTest, AllSlotsBusyTakesNothingAndLeavesThePendingValue) {
    auto m = LeaseMailbox<Tracked>::create(2);
    m.producer.post(Tracked(1));
    ASSERT_TRUE(m.consumer.take());
    m.producer.post(Tracked(2));
    ASSERT_TRUE(m.consumer.take());
    m.producer.post(Tracked(3));
    // Value 1 waits in slot 0 and value 2 is active in slot 1, so no slot is left. The failed take
    // must keep the active lease as it was.
    EXPECT_FALSE(m.consumer.take());
    EXPECT_TRUE(m.producer.has_pending());
    EXPECT_EQ(m.consumer.active().value().value, 2u);
}

TEST_F(LeaseMailboxTest, DroppedConsumerClosesTheMailboxAndReturnsItsLease) {
    auto m = LeaseMailbox<Tracked>::create(4);
    m.producer.post(Tracked(7));
    ASSERT_TRUE(m.consumer.take());
    // Assigning an empty consumer destroys the old one's state, which writes its active lease
    // back.
    m.consumer = {};
    ASSERT_NE(m.producer.returned(0), nullptr);
    EXPECT_EQ(m.producer.returned(0)->value, 7u);
    m.producer.post(Tracked(8));
    EXPECT_TRUE(m.producer.has_pending());
    // Value 7 sits in its slot and value 8 stays pending, since no consumer is left to take it.
    EXPECT_EQ(Tracked::live, 2);
}

TEST_F(LeaseMailboxTest, LastMappedLeaseWritesTheValueBack) {
    struct Program {
        Tracked a{10};
        Tracked b{20};
    };
    auto m = LeaseMailbox<Program>::create(2);
    m.producer.post(std::make_unique<Program>());
    ASSERT_TRUE(m.consumer.take());
    auto lease = m.consumer.release_active();
    Program* program = &lease.value();
    using Mapped = LeaseMailbox<Program>::MappedLease<Tracked>;
    // A mapped lease points at one field but keeps the whole program out; copies share that hold,
    // so resetting one of two returns nothing.
    Mapped first(std::move(lease), &program->b);
    {
        Mapped second = first;
        EXPECT_EQ(second.value().value, 20u);
        first.reset();
        EXPECT_EQ(m.producer.returned(0), nullptr) << "one mapped lease still holds the value";
    }
    EXPECT_EQ(m.producer.returned(0), program);
    // The returned program is not freed yet, so its two fields still count.
    EXPECT_EQ(Tracked::live, 2);
}

TEST_F(LeaseMailboxTest, LastReferenceFreesPendingAndReturnedValues) {
    {
        auto m = LeaseMailbox<Tracked>::create(2);
        m.producer.post(Tracked(1));
        ASSERT_TRUE(m.consumer.take());
        m.producer.post(Tracked(2));
        ASSERT_TRUE(m.consumer.take());
        m.producer.post(Tracked(3));
        m.producer.post(Tracked(4));  // frees 3, which was never taken
        // Value 1 is written back, 2 is active and 4 is pending; leaving the scope has to free all
        // three.
        EXPECT_EQ(Tracked::live, 3);
    }
}

}  // namespace
}  // namespace velmora::sync
