/*
 * Exercises a bounded ring of owned boxes from one thread: a push returns null on success and
 * hands the box back when the ring is full, and a pop returns null when it is empty. The live
 * count of Tracked shows when boxes are freed.
 */
#include "velmora/sync/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "tracked.hpp"

namespace velmora::sync {
namespace {

using test::Tracked;

TEST(SpscRing, KeepsOrderAcrossManyWrapsAndRefusesWhenFull) {
    Tracked::live = 0;
    {
        SpscRing<Tracked> ring(4);
        std::uint64_t next_in = 0;
        std::uint64_t next_out = 0;
        for (int round = 0; round < 10; ++round) {
            // Fill to capacity; the fifth push comes back untouched.
            while (ring.size() < 4) EXPECT_EQ(ring.try_push(std::make_unique<Tracked>(next_in++)), nullptr);
            // The value 999 is not taken from next_in, so a refused push leaves no gap in the
            // expected sequence.
            auto refused = ring.try_push(std::make_unique<Tracked>(999));
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->value, 999u);
            // Pop a varying number so the counts cross the mask at different offsets.
            for (int k = 0; k <= round % 4; ++k) {
                auto v = ring.try_pop();
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(v->value, next_out++);
            }
        }
        while (auto v = ring.try_pop()) EXPECT_EQ(v->value, next_out++);
        // Round r pops r % 4 + 1 boxes, 23 over ten rounds; 25 went in, so the final loop pops the
        // last two.
        EXPECT_EQ(next_out, next_in);
        EXPECT_EQ(ring.try_pop(), nullptr);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SpscRing, DrainFreesEverythingAndDestructionFreesTheRest) {
    Tracked::live = 0;
    {
        SpscRing<Tracked> ring(8);
        for (std::uint64_t i = 0; i < 5; ++i) ASSERT_EQ(ring.try_push(std::make_unique<Tracked>(i)), nullptr);
        EXPECT_EQ(ring.drain_retired(), 5u);
        EXPECT_EQ(Tracked::live, 0);
        for (std::uint64_t i = 0; i < 8; ++i) ASSERT_EQ(ring.try_push(std::make_unique<Tracked>(i)), nullptr);
        // The popped box is a temporary freed within this statement, leaving 7 of the 8 alive for
        // the ring's destructor.
        ASSERT_NE(ring.try_pop(), nullptr);
        EXPECT_EQ(Tracked::live, 7);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SpscRing, CapacityOfOneAlternates) {
    SpscRing<int> ring(1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.try_push(std::make_unique<int>(i)), nullptr);
        EXPECT_NE(ring.try_push(std::make_unique<int>(-1)), nullptr);
        auto v = ring.try_pop();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, i);
    }
}

TEST(SpscRingDeathTest, CapacityMustBeAPowerOfTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(SpscRing<int>(6), "spsc ring capacity is not a power of two");
    // Zero needs its own case because the usual n & (n - 1) test alone would accept it.
    EXPECT_DEATH(SpscRing<int>(0), "spsc ring capacity is not a power of two");
}

}  // namespace
}  // namespace velmora::sync
