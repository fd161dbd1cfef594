// The control side posts programs and collects what comes back while the render side takes
// them with leases, splits them and releases the member leases a block later; this runs under
// ThreadSanitizer too (make test-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "velmora/sync/lease_mailbox.hpp"

namespace velmora::sync {
namespace {

constexpr std::uint64_t post_count = 200'000;
constexpr std::uint64_t pace_interval = 1023;

// Counts the frees of every program by id and notes any free off the control thread.
struct FreeLedger {
    std::unique_ptr<std::atomic<std::uint32_t>[]> frees{new std::atomic<std::uint32_t>[post_count + 1]()};
    std::atomic<std::uint64_t> off_control{0};
    std::thread::id control;
};
FreeLedger* ledger = nullptr;

struct Program {
    using LeaseMember = std::uint64_t;
    explicit Program(std::uint64_t program_id)
        : id(program_id), members(program_id % 4, program_id), owner(program_id % 5 != 0) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        ledger->frees[id].fetch_add(1, std::memory_order_relaxed);
        if (std::this_thread::get_id() != ledger->control) ledger->off_control.fetch_add(1, std::memory_order_relaxed);
    }
    std::span<std::uint64_t> lease_members() { return members; }
    bool has_owner_part() const { return owner; }

    std::uint64_t id;
    std::vector<std::uint64_t> members;
    bool owner;
};

using Mailbox = LeaseMailbox<Program>;

TEST(LeaseStress, EveryHandedBackProgramIsFreedOnceOnTheControlSide) {
    FreeLedger record;
    record.control = std::this_thread::get_id();
    ledger = &record;
    std::uint64_t taken_count = 0;
    std::uint64_t member_sum = 0;
    bool members_intact = true;
    {
        auto mailbox = Mailbox::create(6);
        std::atomic<bool> posting_done{false};
        std::atomic<bool> render_done{false};
        // Takes so far, for pacing: without it a late-starting render thread may see only the
        // last few posts, none of which need to carry members.
        std::atomic<std::uint64_t> takes{0};
        // The counters belong to the render thread until it is joined.
        std::thread render([&, consumer = std::move(mailbox.consumer)]() mutable {
            std::array<Mailbox::MemberLease<std::uint64_t>, 64> previous;
            std::uint64_t last = 0;
            while (!posting_done.load(std::memory_order_acquire) || last != post_count) {
                for (auto& lease : previous) lease.release();
                auto taken = consumer.take_leased();
                if (!taken) {
                    std::this_thread::yield();
                    continue;
                }
                ++taken_count;
                takes.store(taken_count, std::memory_order_release);
                last = taken->lease.value().id;
                if (!taken->complete) continue;  // dropping the lease hands the program back
                previous = Mailbox::split_members(std::move(taken->lease));
                for (const auto& lease : previous) {
                    if (!lease) continue;
                    members_intact = members_intact && lease.member() == lease.program().id;
                    member_sum += lease.member();
                }
            }
            for (auto& lease : previous) lease.release();
            render_done.store(true, std::memory_order_release);
        });
        for (std::uint64_t id = 1; id <= post_count; ++id) {
            // Every so often the control side waits for one take; the interval is odd so the
            // paced posts carry every member count.
            const bool pace = id % pace_interval == 0;
            const std::uint64_t seen = takes.load(std::memory_order_acquire);
            mailbox.producer.post(std::make_unique<Program>(id));
            mailbox.producer.free_returned();
            while (pace && takes.load(std::memory_order_acquire) == seen) {
                mailbox.producer.free_returned();
                std::this_thread::yield();
            }
        }
        posting_done.store(true, std::memory_order_release);
        while (!render_done.load(std::memory_order_acquire)) {
            mailbox.producer.free_returned();
            std::this_thread::yield();
        }
        render.join();
        mailbox.producer.free_returned();
        for (std::size_t i = 0; i < mailbox.producer.slot_count(); ++i) {
            EXPECT_FALSE(mailbox.producer.slot_busy(i)) << "slot " << i << " was never freed";
        }
    }
    EXPECT_TRUE(members_intact);
    EXPECT_GT(taken_count, 0u);
    EXPECT_GT(member_sum, 0u);
    EXPECT_EQ(record.off_control.load(), 0u) << "a program was freed on the render side";
    std::uint64_t wrong = 0;
    for (std::uint64_t id = 1; id <= post_count; ++id) wrong += record.frees[id].load() != 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0u) << "programs freed other than exactly once";
    ledger = nullptr;
}

}  // namespace
}  // namespace velmora::sync
