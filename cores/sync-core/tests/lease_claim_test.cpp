/*
 * Checks how a lease mailbox hands out a program that needs several slots at once. A take claims
 * one slot per member, or one slot for an owner alone, and reports whether the program got what it
 * needs; a complete lease can then be split into one lease per member. Dropping the lease or the
 * last member lease puts the program in its first slot, and the slots stay busy until the control
 * side collects it. Both ends run on one thread here, so each step can be checked in between.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tracked.hpp"
#include "velmora/sync/lease_mailbox.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::sync {
namespace {

using test::Tracked;

constexpr std::uint8_t no_owner = 37;

// A replacement program as the mailbox sees it: members that each get a lease, and an owner
// part (absent when its status is 37).
struct Program {
    using LeaseMember = Tracked;
    // Member i gets the value id * 100 + i, so the members of program 7 hold 700 and 701 and a
    // test can tell which member a lease reaches.
    Program(std::uint64_t id, std::size_t member_count, std::uint8_t status) : self(id), owner_status(status) {
        members.reserve(member_count);
        for (std::size_t i = 0; i < member_count; ++i) members.emplace_back(id * 100 + i);
    }
    std::span<Tracked> lease_members() { return members; }
    bool has_owner_part() const { return owner_status != no_owner; }

    // Makes a program without members show up in the live count too.
    Tracked self;
    std::vector<Tracked> members;
    std::uint8_t owner_status;
};

using Mailbox = LeaseMailbox<Program>;

// The live count is static and shared between tests, so it starts from zero each time. The check
// in TearDown runs after the locals of the test body, mailboxes included, are gone.
class LeaseClaimTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "a value leaked or was freed twice"; }
};

// Leaves exactly the slots in `busy_mask` claimed, each by a one-member program whose lease the
// returned list holds.
std::vector<Mailbox::Lease> occupy(Mailbox& m, std::uint64_t busy_mask) {
    // Both lists keep their leases until the loop ends, so the slots fill in order and program i
    // lands in slot i. With four slots and a mask of 0b0101, leases 0 and 2 are returned to the
    // caller and leases 1 and 3 are dropped.
    std::vector<Mailbox::Lease> held;
    std::vector<Mailbox::Lease> dropped;
    for (std::size_t i = 0; i < m.producer.slot_count(); ++i) {
        m.producer.post(std::make_unique<Program>(900 + i, 1, 0));
        auto taken = m.consumer.take_leased();
        EXPECT_TRUE(taken && taken->complete && taken->lease.slot_index() == i);
        ((busy_mask >> i) & 1 ? held : dropped).push_back(std::move(taken->lease));
    }
    // Dropping a lease only hands its program back; the slot becomes free when the control side
    // collects it in the next call.
    dropped.clear();
    m.producer.free_returned();
    return held;
}

// Bit i is set when slot i is busy. The value is widened before the shift because a plain int is
// too narrow for the higher slots of a 64-slot table.
std::uint64_t busy_slots(const Mailbox& m) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < m.producer.slot_count(); ++i) mask |= std::uint64_t{m.producer.slot_busy(i)} << i;
    return mask;
}

TEST_F(LeaseClaimTest, TakeLeasedClaimsOneSlotPerMemberOrComesBackIncomplete) {
    struct Row {
        const char* name;
        std::size_t slots;
        std::uint64_t busy_before;
        std::size_t members;
        std::uint8_t owner_status;
        bool complete;
        std::uint64_t lease_mask;  // the slots the lease holds
    };
    // A complete take holds the lowest free slots: with 0b0101 busy, two members get slots 1 and
    // 3, which is 0b1010. An incomplete take keeps only its first claim: with 0b1010 busy, three
    // members find just slots 0 and 2, so slot 2 is given up and 0b0001 remains.
    const Row rows[] = {
        {"three members in four free slots", 4, 0b0000, 3, 0, true, 0b0111},
        {"owner only needs one slot", 4, 0b0000, 0, 0, true, 0b0001},
        {"claims around busy slots", 4, 0b0101, 2, 0, true, 0b1010},
        {"three members, two of four busy", 4, 0b1010, 3, 0, false, 0b0001},
        {"three members, the first two busy", 4, 0b0011, 3, 0, false, 0b0100},
        {"no members and no owner", 4, 0b0000, 0, no_owner, false, 0b0001},
        {"more members than slots", 4, 0b0000, 5, 0, false, 0b0001},
        {"every slot of a full table", 64, 0, 64, no_owner, true, ~std::uint64_t{0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto m = Mailbox::create(row.slots);
        // The list must outlive the take below, since dropping these leases would hand their
        // programs back and change what the table holds.
        std::vector<Mailbox::Lease> held = occupy(m, row.busy_before);
        m.producer.post(std::make_unique<Program>(1, row.members, row.owner_status));
        auto taken = m.consumer.take_leased();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->complete, row.complete);
        EXPECT_EQ(taken->lease.token(), row.lease_mask);
        EXPECT_EQ(taken->lease.slot_index(), static_cast<std::size_t>(std::countr_zero(row.lease_mask)));
        EXPECT_EQ(busy_slots(m), row.busy_before | row.lease_mask) << "extra slots must be freed again";
        EXPECT_FALSE(m.producer.has_pending());

        // An incomplete program goes straight back: dropping the lease hands it to the control
        // side in its first slot with the lease's mask, and collecting it frees those slots.
        const std::size_t first = taken->lease.slot_index();
        // Read before the lease goes away, to check that the same object comes back and not a
        // copy.
        Program* program = &taken->lease.value();
        taken.reset();
        ASSERT_EQ(m.producer.returned(first), program);
        EXPECT_EQ(m.producer.returned_token(first), row.lease_mask);
        EXPECT_NE(m.producer.collect(first), nullptr);
        EXPECT_EQ(busy_slots(m), row.busy_before);
    }
}

TEST_F(LeaseClaimTest, NothingPendingOrNoFreeSlotTakesNothingAndFreesTheClaim) {
    auto m = Mailbox::create(3);
    // With nothing posted, the take has to undo its slot claim, or empty takes would use up the
    // table.
    EXPECT_FALSE(m.consumer.take_leased().has_value());
    EXPECT_EQ(busy_slots(m), 0u);

    std::vector<Mailbox::Lease> held = occupy(m, 0b111);
    m.producer.post(std::make_unique<Program>(1, 1, 0));
    EXPECT_FALSE(m.consumer.take_leased().has_value());
    EXPECT_TRUE(m.producer.has_pending()) << "a full table leaves the value pending";
}

// The program pointer does not own anything; it is valid until the control side frees the program.
// Entry i of the array belongs to member i, and entries past the member count are empty.
struct Split {
    Program* program = nullptr;
    std::array<Mailbox::MemberLease<Tracked>, 64> members;
};

// Posts a program with an owner, takes it completely and splits it.
Split post_and_split(Mailbox& m, std::uint64_t id, std::size_t member_count) {
    m.producer.post(std::make_unique<Program>(id, member_count, 0));
    auto taken = m.consumer.take_leased();
    EXPECT_TRUE(taken && taken->complete);
    Split split;
    // The address is taken first because the split below consumes the lease.
    split.program = &taken->lease.value();
    split.members = Mailbox::split_members(std::move(taken->lease));
    return split;
}

// Two members claim slots 0 and 1, so the token is 0b11, while the member count and the returned
// program are both looked up under the first slot, 0. The program appears there only when the
// count falls from 2 through 1 to 0.
TEST_F(LeaseClaimTest, SplitGivesEachMemberALeaseAndTheLastReleasePublishesTheProgram) {
    auto m = Mailbox::create(4);
    auto [program, members] = post_and_split(m, 7, 2);

    ASSERT_TRUE(members[0] && members[1]);
    EXPECT_EQ(members[0].member().value, 700u);
    EXPECT_EQ(members[1].member().value, 701u);
    EXPECT_EQ(&members[1].program(), program);
    for (std::size_t i = 2; i < 64; ++i) EXPECT_FALSE(members[i]) << i;
    EXPECT_EQ(m.producer.live_members(0), 2u);
    EXPECT_EQ(m.producer.returned_token(0), 0b11u);
    EXPECT_EQ(m.producer.returned(0), nullptr) << "the split lease gives back only its reference";

    members[1].release();
    EXPECT_EQ(m.producer.live_members(0), 1u);
    EXPECT_EQ(m.producer.returned(0), nullptr);
    members[1].release();  // a released member lease is empty; releasing it again does nothing
    EXPECT_EQ(m.producer.live_members(0), 1u);

    Mailbox::MemberLease<Tracked> moved = std::move(members[0]);
    EXPECT_FALSE(members[0]);
    // Assigning an empty lease over the last one releases it, just as release() does.
    moved = {};
    EXPECT_EQ(m.producer.returned(0), program);
    // Handing the program back leaves both slots claimed; one free_returned() call then frees one
    // program and both of its slots.
    EXPECT_EQ(busy_slots(m), 0b11u);
    EXPECT_EQ(m.producer.free_returned(), 1u);
    EXPECT_EQ(busy_slots(m), 0u);
}

// An owner alone still claims one slot, hence the token 1. No member lease exists that could
// release the program later, so the split itself has to return it.
TEST_F(LeaseClaimTest, SplitWithoutMembersHandsTheProgramStraightBack) {
    auto m = Mailbox::create(2);
    const auto [program, members] = post_and_split(m, 3, 0);
    for (const auto& lease : members) EXPECT_FALSE(lease);
    EXPECT_EQ(m.producer.returned(0), program);
    EXPECT_EQ(m.producer.returned_token(0), 1u);
    EXPECT_EQ(m.producer.live_members(0), 0u);
}

TEST_F(LeaseClaimTest, RenderSideOfTakeSplitAndReleaseNeitherAllocatesNorFrees) {
    auto m = Mailbox::create(8);
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    for (std::uint64_t round = 0; round < 20; ++round) {
        // The mix covers both ways back: rounds 0 and 12 have neither members nor an owner and
        // come back incomplete, while the others are complete and get split.
        m.producer.post(std::make_unique<Program>(round, round % 4, round % 3 == 0 ? no_owner : 0));
        {
            // The inner scope covers the render calls only. The lease and the member array are
            // destroyed before the totals are read, so their destructors are counted as well.
            const testing::AllocationCounter counter;
            if (auto taken = m.consumer.take_leased()) {
                if (taken->complete) {
                    auto members = Mailbox::split_members(std::move(taken->lease));
                    for (auto& lease : members) lease.release();
                }
            }
            allocations += counter.allocations();
            frees += counter.frees();
        }
        // Programs are freed here, outside the counted scope, and the next round finds eight free
        // slots again.
        m.producer.free_returned();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

using LeaseClaimDeathTest = LeaseClaimTest;

// A default lease holds no value, so there is nothing to split and the process must stop. The
// anchors in the pattern require the message to be the whole error output.
TEST_F(LeaseClaimDeathTest, SplittingALeaseWithoutAValueStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)Mailbox::split_members(Mailbox::Lease{}), "^active lease\n$");
}

}  // namespace
}  // namespace velmora::sync
