#include "velmora/sync/owned_mailbox.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tracked.hpp"

namespace velmora::sync {
namespace {

using test::Tracked;

class OwnedMailboxTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "a box leaked or was freed twice"; }
};

// The audio thread's turn for one block: the value applied, if any.
std::optional<std::uint64_t> audio_block(OwnedMailbox<Tracked>::Consumer& consumer) {
    std::optional<std::uint64_t> applied;
    consumer.receive([&](const Tracked& t) { applied = t.value; });
    return applied;
}

TEST_F(OwnedMailboxTest, NewestOfThreePostsWinsAndTheOthersAreFreedByTheProducer) {
    auto mailbox = OwnedMailbox<Tracked>::create();
    mailbox.producer.post(Tracked(1));
    mailbox.producer.post(Tracked(2));
    mailbox.producer.post(Tracked(3));
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(audio_block(mailbox.consumer), 3u);
    EXPECT_EQ(audio_block(mailbox.consumer), std::nullopt);
    // The applied box came back through the ring; the next post frees it.
    EXPECT_EQ(mailbox.producer.returned_count(), 1u);
    mailbox.producer.post(Tracked(4));
    EXPECT_EQ(mailbox.producer.returned_count(), 0u);
    EXPECT_EQ(Tracked::live, 1);
}

TEST_F(OwnedMailboxTest, ParkedBoxGoesBackAfterAPostAndThenTheNewValueIsTaken) {
    auto mailbox = OwnedMailbox<Tracked>::create(8);
    auto& p = mailbox.producer;
    auto& c = mailbox.consumer;
    p.post(Tracked(1));
    for (std::uint64_t i = 0; i < 8; ++i) c.retire(std::make_unique<Tracked>(100 + i));
    EXPECT_EQ(audio_block(c), 1u);
    ASSERT_TRUE(c.has_parked());
    EXPECT_EQ(audio_block(c), std::nullopt);

    // Without a post nothing changes: the parked box stays, nothing new is taken.
    EXPECT_EQ(audio_block(c), std::nullopt);
    EXPECT_TRUE(c.has_parked());

    p.post(Tracked(2));  // drains the full ring
    EXPECT_EQ(audio_block(c), 2u);  // parked box pushed first, then the new value taken
    EXPECT_FALSE(c.has_parked());
    EXPECT_EQ(p.returned_count(), 2u);
}

TEST_F(OwnedMailboxTest, NoNewValueIsTakenWhileAReturnedBoxIsParked) {
    auto mailbox = OwnedMailbox<Tracked>::create(8);
    auto& p = mailbox.producer;
    auto& c = mailbox.consumer;
    p.post(Tracked(1));
    for (std::uint64_t i = 0; i < 8; ++i) c.retire(std::make_unique<Tracked>(100 + i));
    ASSERT_EQ(audio_block(c), 1u);
    ASSERT_TRUE(c.has_parked());

    p.post(Tracked(2));  // drains the ring; the audio side fills it again before its block
    for (std::uint64_t i = 0; i < 8; ++i) c.retire(std::make_unique<Tracked>(200 + i));
    EXPECT_EQ(audio_block(c), std::nullopt);
    EXPECT_TRUE(p.has_pending()) << "the new value must wait while a box is parked";
    EXPECT_TRUE(c.has_parked());

    p.drain_returned();
    EXPECT_EQ(audio_block(c), 2u);
    EXPECT_FALSE(c.has_parked());
}

TEST_F(OwnedMailboxTest, DroppingTheConsumerWithAFullRingFreesTheParkedBoxThere) {
    auto mailbox = OwnedMailbox<Tracked>::create(8);
    mailbox.producer.post(Tracked(1));
    for (std::uint64_t i = 0; i < 8; ++i) mailbox.consumer.retire(std::make_unique<Tracked>(100 + i));
    ASSERT_EQ(audio_block(mailbox.consumer), 1u);
    ASSERT_TRUE(mailbox.consumer.has_parked());
    EXPECT_EQ(Tracked::live, 9);
    mailbox.consumer = {};
    EXPECT_EQ(Tracked::live, 8);  // the parked box was freed by the dropping thread
    EXPECT_EQ(mailbox.producer.returned_count(), 8u);
}

TEST_F(OwnedMailboxTest, DroppingTheConsumerHandsAParkedBoxBackWhenTheRingHasRoom) {
    auto mailbox = OwnedMailbox<Tracked>::create(2);
    mailbox.producer.post(Tracked(1));
    mailbox.consumer.retire(std::make_unique<Tracked>(100));
    mailbox.consumer.retire(std::make_unique<Tracked>(101));
    ASSERT_EQ(audio_block(mailbox.consumer), 1u);
    ASSERT_TRUE(mailbox.consumer.has_parked());
    mailbox.producer.drain_returned();
    mailbox.consumer = {};
    EXPECT_EQ(mailbox.producer.returned_count(), 1u);
    EXPECT_EQ(Tracked::live, 1);
}

TEST_F(OwnedMailboxTest, DroppingTheLastEndFreesThePendingValueAndTheRingOnce) {
    {
        auto mailbox = OwnedMailbox<Tracked>::create();
        mailbox.producer.post(Tracked(1));
        ASSERT_EQ(audio_block(mailbox.consumer), 1u);
        mailbox.producer.post(Tracked(2));  // frees box 1, leaves 2 pending
        ASSERT_EQ(audio_block(mailbox.consumer), 2u);
        mailbox.consumer.retire(std::make_unique<Tracked>(50));
        mailbox.producer.post(Tracked(3));  // frees 2 and 50; 3 pending
        ASSERT_EQ(audio_block(mailbox.consumer), 3u);
        mailbox.producer.post(Tracked(4));  // 3 freed, 4 pending
        mailbox.consumer.retire(std::make_unique<Tracked>(51));
        EXPECT_EQ(Tracked::live, 2);  // 4 pending, 51 in the ring
        // Consumer first, producer last: the block goes with the producer.
        mailbox.consumer = {};
        EXPECT_EQ(Tracked::live, 2);
    }
}

}  // namespace
}  // namespace velmora::sync
