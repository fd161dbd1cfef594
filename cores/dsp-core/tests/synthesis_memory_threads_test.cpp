/*
 * Stresses one memory budget from eight threads and compares its counters with the shares that are
 * really held. Each worker changes only its own list of reservations, while the budget is shared
 * by all. After every round the workers meet at a barrier whose completion function adds up all
 * lists while nobody is changing them. At the end the lists are emptied, and the counters must
 * return to zero.
 */
#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/memory.hpp"

namespace velmora::dsp {
namespace {

// A small linear congruential generator, one per thread, so a worker's draws repeat from run to
// run. `below` uses the upper bits because the low bits of such a generator have short periods;
// `n` must not be zero.
struct Random {
    std::uint64_t state;
    std::uint64_t below(std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    }
};

// Eight owners reserve, split, transfer, move and drop at random against one budget; whenever
// all of them pause, the budget's in-use counters must equal the sum of the live shares.
TEST(SynthesisMemoryThreads, InUseCountersFollowTheLiveSharesAndEndAtZero) {
    constexpr int threads = 8;
    constexpr int rounds = 20;
    constexpr int steps = 1000;
    // One request is at most 1999 bytes and 19 allocations, so it takes many live shares across
    // the threads to reach either limit.
    SynthesisMemoryBudget budget({40'000, 300});
    std::vector<std::vector<SynthesisReservation>> owned(threads);
    int mismatches = 0;
    int checks = 0;
    std::uint64_t refusals = 0;

    // Runs as the barrier's completion step, which has to be noexcept. All workers are blocked at
    // that point, so their lists can be read without locks.
    const auto check = [&]() noexcept {
        StorageSize live;
        for (const auto& list : owned) {
            for (const SynthesisReservation& r : list) {
                live.bytes += r.bytes();
                live.allocations += r.allocations();
            }
        }
        ++checks;
        if (live != budget.in_use()) {
            ++mismatches;
        }
    };
    std::barrier pause(threads, check);

    // One slot per thread avoids a shared counter; the sum is taken after the joins.
    std::vector<std::uint64_t> refused(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Random r{static_cast<std::uint64_t>(t) + 11};
            std::vector<SynthesisReservation>& mine = owned[t];
            for (int round = 0; round < rounds; ++round) {
                for (int step = 0; step < steps; ++step) {
                    // An empty list forces a reservation, since the other actions need an element
                    // to work on. Values 4 and 5 both drop a share.
                    const std::uint64_t action = mine.empty() ? 0 : r.below(6);
                    if (action == 0) {
                        auto got = budget.reserve(r.below(2000), r.below(20));
                        if (got) {
                            mine.push_back(std::move(*got));
                        } else {
                            ++refused[t];
                        }
                        continue;
                    }
                    // `a` and `b` may be the same element, so transferring or moving a reservation
                    // to itself is exercised too.
                    SynthesisReservation& a = mine[r.below(mine.size())];
                    SynthesisReservation& b = mine[r.below(mine.size())];
                    if (action == 1) {
                        // The bound of bytes + 2 allows requests of up to one more than the share
                        // holds, so refused splits occur as well.
                        auto part = a.split(r.below(a.bytes() + 2), r.below(a.allocations() + 2));
                        if (part) {
                            mine.push_back(std::move(*part));  // a and b may dangle from here
                        }
                    } else if (action == 2) {
                        (void)SynthesisReservation::transfer(a, b, r.below(a.bytes() + 2), r.below(a.allocations() + 2));
                    } else if (action == 3) {
                        a = std::move(b);  // ends a's old share
                    } else {
                        const std::size_t i = r.below(mine.size());
                        mine[i] = std::move(mine.back());
                        mine.pop_back();
                    }
                }
                pause.arrive_and_wait();
            }
            // Runs after the last pause, so no check can see a half-cleared list.
            mine.clear();
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    for (std::uint64_t n : refused) {
        refusals += n;
    }
    EXPECT_EQ(checks, rounds);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(refusals, 0u);  // the limits were reached along the way
    EXPECT_EQ(budget.in_use(), (StorageSize{0, 0}));
}

}  // namespace
}  // namespace velmora::dsp
