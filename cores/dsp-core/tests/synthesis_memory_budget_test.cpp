/*
 * Checks the accounting of a synthesis memory budget and of the reservations that hold shares of
 * it. A reservation adds its bytes and allocations to the budget's in-use counters, and those stay
 * charged while shares are split, transferred or moved, until a share is released or destroyed.
 * The tests therefore compare reservation sizes with the counters after each kind of step. They
 * also pin which error a refusal reports and that a refused operation changes nothing.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "velmora/dsp/memory.hpp"

namespace velmora::dsp {
namespace {

constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// Wraps a storage error in the budget's error type, so expectations can compare whole error
// values.
SynthesisMemoryError layout(StorageError e) { return SynthesisMemoryError::from_layout(e); }

TEST(SynthesisMemoryBudget, RefusesOverTheLimitAndGrantsAgainAfterRelease) {
    SynthesisMemoryBudget budget({100, 2});
    // An optional lets the test end the reservation at a chosen point with reset().
    std::optional<SynthesisReservation> first;
    {
        auto r = budget.reserve(60, 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), (StorageSize{60, 1}));
        // After this move the local result holds no share, so leaving the block gives nothing back
        // and the counters stay at 60 bytes and 1 allocation.
        first = std::move(*r);
    }
    auto second = budget.reserve(60, 1);
    ASSERT_FALSE(second);
    // The request needs 60 + 60 = 120 bytes against a limit of 100, while its 1 + 1 = 2
    // allocations would have fitted. The error carries the sizes involved as well as the limits.
    EXPECT_EQ(second.error(), SynthesisMemoryError::limit_exceeded({60, 1}, {60, 1}, {100, 2}));
    EXPECT_EQ(message(second.error()), "synthesis memory budget exceeded");
    EXPECT_EQ(budget.in_use(), (StorageSize{60, 1}));
    first.reset();
    EXPECT_EQ(budget.in_use(), (StorageSize{0, 0}));
    EXPECT_TRUE(budget.reserve(60, 1));
}

// The limits are inclusive: 40 + 60 bytes and 1 + 1 allocations fill the budget exactly. After
// that, one more byte or one more allocation is refused on its own, while a request for nothing
// still succeeds.
TEST(SynthesisMemoryBudget, TotalsMayEqualTheLimitsAndZeroFitsAFullBudget) {
    SynthesisMemoryBudget budget({100, 2});
    auto a = budget.reserve(40, 1);
    auto b = budget.reserve(60, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(budget.in_use(), (StorageSize{100, 2}));
    auto zero = budget.reserve(0, 0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->size(), (StorageSize{0, 0}));
    EXPECT_FALSE(budget.reserve(1, 0));
    EXPECT_FALSE(budget.reserve(0, 1));
}

TEST(SynthesisMemoryBudget, CounterOverflowIsALayoutErrorEvenUnderTheLargestLimits) {
    SynthesisMemoryBudget budget({max64, max64});
    auto held = budget.reserve(max64 - 5, 3);
    ASSERT_TRUE(held);
    // Each request wraps at least one counter: 6 more bytes on max64 − 5, max64 − 2 more
    // allocations on 3, then both at once. The limits equal max64, so a wrapped sum would pass a
    // plain limit comparison; the overflow has to be detected separately.
    for (auto [bytes, allocations] : {std::pair{std::uint64_t{6}, std::uint64_t{0}}, {0, max64 - 2}, {max64, max64}}) {
        auto r = budget.reserve(bytes, allocations);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), layout(StorageError::CapacityOverflow));
        EXPECT_EQ(message(r.error()), "synthesis storage exceeds an addressable allocation layout");
    }
    EXPECT_EQ(budget.in_use(), (StorageSize{max64 - 5, 3}));
    // Both counters land exactly on max64, which is still representable and within the limits.
    EXPECT_TRUE(budget.reserve(5, max64 - 3));
}

TEST(SynthesisReservation, SplitTakesExactlyTheShareOrNothing) {
    SynthesisMemoryBudget budget({100, 10});
    auto r = budget.reserve(8, 1);
    ASSERT_TRUE(r);
    // Asks for 10 bytes of a share of 8. The reservation must keep its full size after the
    // refusal.
    auto refused = r->split(10, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), layout(StorageError::InvalidShape));
    EXPECT_EQ(message(refused.error()), "synthesis storage does not match a valid construction shape");
    EXPECT_EQ(r->size(), (StorageSize{8, 1}));
    // Bytes and allocations are checked separately: 1 byte is available, but 2 allocations are
    // more than the 1 held.
    EXPECT_FALSE(r->split(1, 2));

    auto part = r->split(3, 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), (StorageSize{3, 1}));
    EXPECT_EQ(r->size(), (StorageSize{5, 0}));
    EXPECT_TRUE(part->belongs_to(budget));
    // Splitting divides a share between two holders without changing what the budget counts as in
    // use.
    EXPECT_EQ(budget.in_use(), (StorageSize{8, 1}));
    // Split down to nothing, the remainder still ends cleanly.
    auto rest = r->split(5, 0);
    ASSERT_TRUE(rest);
    EXPECT_EQ(r->size(), (StorageSize{0, 0}));
    SynthesisMemoryBudget::release(std::move(*r));
    EXPECT_EQ(budget.in_use(), (StorageSize{8, 1}));
    SynthesisMemoryBudget::release(std::move(*part));
    // Only the 5 bytes held by `rest` remain; releasing the emptied reservation took nothing off
    // the counters.
    EXPECT_EQ(budget.in_use(), (StorageSize{5, 0}));
}

TEST(SynthesisReservation, TransferChecksBudgetThenShareThenOverflow) {
    SynthesisMemoryBudget one({max64, max64});
    SynthesisMemoryBudget other({100, 10});
    auto a = one.reserve(10, 2);
    auto b = one.reserve(max64 - 20, 0);
    auto foreign = other.reserve(10, 2);
    // The shares in `one` are 10 and max64 − 20 bytes, close enough to the top that an oversized
    // amount would also wrap the destination.
    ASSERT_TRUE(a && b && foreign);

    // The destination cannot overflow within one budget: all shares together are its in-use
    // counters. That check only guards the arithmetic.
    struct Case {
        SynthesisReservation* source;
        SynthesisReservation* destination;
        std::uint64_t bytes;
        std::uint64_t allocations;
        StorageError expected;
    };
    // The last case breaks three rules at once: different budgets, more than the 10 bytes held,
    // and a sum that would wrap at the destination. InvalidShape shows that overflow is not what
    // gets reported.
    const Case cases[] = {
        {&*a, &*foreign, 1, 0, StorageError::InvalidShape},   // two budgets
        {&*foreign, &*a, 1, 0, StorageError::InvalidShape},
        {&*a, &*b, 11, 0, StorageError::InvalidShape},        // more than the source holds
        {&*a, &*b, 0, 3, StorageError::InvalidShape},
        {&*foreign, &*a, max64, 0, StorageError::InvalidShape},  // the budget test comes first
    };
    for (const Case& c : cases) {
        const StorageSize source_before = c.source->size();
        const StorageSize destination_before = c.destination->size();
        // The preflight and the real transfer must give the same refusal, and both shares are
        // compared afterwards to prove that neither call moved a part.
        auto preflight = SynthesisReservation::can_transfer(*c.source, *c.destination, c.bytes, c.allocations);
        ASSERT_FALSE(preflight);
        EXPECT_EQ(preflight.error(), layout(c.expected));
        auto moved = SynthesisReservation::transfer(*c.source, *c.destination, c.bytes, c.allocations);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), layout(c.expected));
        EXPECT_EQ(c.source->size(), source_before);
        EXPECT_EQ(c.destination->size(), destination_before);
    }

    ASSERT_TRUE(SynthesisReservation::can_transfer(*a, *b, 10, 2));
    // A successful preflight only answers the question; the source still holds everything until
    // the transfer itself.
    EXPECT_EQ(a->size(), (StorageSize{10, 2}));
    ASSERT_TRUE(SynthesisReservation::transfer(*a, *b, 10, 2));
    EXPECT_EQ(a->size(), (StorageSize{0, 0}));
    EXPECT_EQ(b->size(), (StorageSize{max64 - 10, 2}));
    // The total is the same before and after the transfer: 10 + (max64 − 20) = max64 − 10.
    EXPECT_EQ(one.in_use(), (StorageSize{max64 - 10, 2}));
    EXPECT_EQ(other.in_use(), (StorageSize{10, 2}));
}

TEST(SynthesisReservation, MoveCarriesTheShareAndAssignmentEndsTheOldOne) {
    SynthesisMemoryBudget budget({100, 10});
    auto a = budget.reserve(30, 1);
    auto b = budget.reserve(20, 1);
    ASSERT_TRUE(a && b);
    SynthesisReservation moved(std::move(*a));
    EXPECT_EQ(a->size(), (StorageSize{0, 0}));
    EXPECT_FALSE(a->belongs_to(budget));
    // Assigning over a live reservation must first give back its 30 bytes, so in-use drops from 50
    // to 20; without that the old share would stay charged.
    moved = std::move(*b);
    EXPECT_EQ(budget.in_use(), (StorageSize{20, 1}));
    EXPECT_EQ(moved.size(), (StorageSize{20, 1}));
    // An empty reservation belongs to no budget: nothing can move into or out of it.
    EXPECT_FALSE(SynthesisReservation::can_transfer(*a, moved, 0, 0));
}

// The budget handle goes out of scope while a share is still held. Splitting and ending that share
// afterwards must still work, so the state behind it cannot depend on the creator's handle.
TEST(SynthesisReservation, OutlivesTheCreatorsHandle) {
    std::optional<SynthesisReservation> r;
    {
        SynthesisMemoryBudget budget({100, 10});
        r = std::move(*budget.reserve(30, 1));
    }
    auto part = r->split(10, 0);
    ASSERT_TRUE(part);
    r.reset();
}

// The share is given back by hand while `r` still holds it. When the block ends, the destructor of
// `r` gives the same 60 bytes back a second time, and the process must stop with the message.
TEST(SynthesisMemoryBudgetDeath, GivingAShareBackTwiceStops) {
    EXPECT_DEATH(
        {
            SynthesisMemoryBudget budget({100, 2});
            auto r = budget.reserve(60, 1);
            detail::give_back_share(budget, r->size());
        },
        "each synthesis reservation is released exactly once");
}

TEST(StorageSizeSum4, EachAdditionCheckedInOrder) {
    EXPECT_EQ(StorageSize::sum4({{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}).value(), (StorageSize{16, 20}));
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(StorageSize::sum4({{{top, 0}, {1, 0}, {0, 0}, {0, 0}}}).error(), StorageError::CapacityOverflow);
    // Here bytes stay at zero and the allocations wrap only at the last addition, top + 1, so both
    // counters and the final step are covered.
    EXPECT_EQ(StorageSize::sum4({{{0, 0}, {0, 0}, {0, top}, {0, 1}}}).error(), StorageError::CapacityOverflow);
    EXPECT_EQ(StorageSize::sum4({{{top, top}, {0, 0}, {0, 0}, {0, 0}}}).value(), (StorageSize{top, top}));
}

}  // namespace
}  // namespace velmora::dsp
