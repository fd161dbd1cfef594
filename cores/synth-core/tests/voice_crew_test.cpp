#include "velmora/synth/voice/voice_crew.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::synth {
namespace {

// Starts real threads and counts the bodies still running, the way tracked threads end.
struct Starter {
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    int refuse_after = 1000;  // starts that succeed before every later one fails
    int started = 0;

    VoiceCrew::StartThread function() {
        return [this](std::move_only_function<void()> body) {
            if (started >= refuse_after) return false;
            ++started;
            running->fetch_add(1);
            std::thread([body = std::move(body), running = running]() mutable {
                body();
                running->fetch_sub(1);
            }).detach();
            return true;
        };
    }
};

struct Tally {
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<std::uint64_t>> seen_round;
    std::uint64_t round = 0;
    explicit Tally(std::size_t n) : runs(n), seen_round(n) {}
};

void count_item(void* context, std::size_t item) noexcept {
    auto& t = *static_cast<Tally*>(context);
    t.runs[item].fetch_add(1, std::memory_order_relaxed);
    t.seen_round[item].store(t.round, std::memory_order_relaxed);
}

TEST(VoiceCrew, EveryItemOfEveryRoundRunsOnceWhateverThreadsStarted) {
    struct Case {
        const char* name;
        std::size_t asked;
        int refuse_after;
        std::size_t expected_helpers;
    };
    const Case cases[] = {
        {"no helpers asked", 0, 1000, 0},
        {"every helper starts", 4, 1000, 4},
        {"the third start fails", 5, 2, 2},
        {"no thread starts", 3, 0, 0},
        {"more than the most", 40, 1000, VoiceCrew::most_helpers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Starter starter;
        starter.refuse_after = c.refuse_after;
        {
            auto crew = VoiceCrew::start(c.asked, starter.function());
            ASSERT_NE(crew, nullptr);
            EXPECT_EQ(crew->helpers(), c.expected_helpers);
            Tally tally(64);
            for (std::uint64_t round = 1; round <= 3000; ++round) {
                tally.round = round;
                const std::size_t items = round % 65;  // 0..64, the empty round and one item among them
                crew->run(&count_item, &tally, items);
                for (std::size_t i = 0; i < items; ++i) {
                    ASSERT_EQ(tally.seen_round[i].load(std::memory_order_relaxed), round) << "item " << i;
                }
            }
            int total = 0;
            for (auto& r : tally.runs) total += r.load();
            int expected = 0;
            for (std::uint64_t round = 1; round <= 3000; ++round) expected += static_cast<int>(round % 65);
            EXPECT_EQ(total, expected);
        }
        // The crew's end waited for its helpers to leave its rounds; their bodies end right after.
        for (int i = 0; i < 2000 && starter.running->load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(starter.running->load(), 0);
    }
}

TEST(VoiceCrew, ItemsRunOnTheHelpersAsWell) {
    Starter starter;
    auto crew = VoiceCrew::start(3, starter.function());
    ASSERT_EQ(crew->helpers(), 3u);
    struct Threads {
        std::atomic<int> others{0};
        std::thread::id caller = std::this_thread::get_id();
    } threads;
    const auto note_thread = [](void* context, std::size_t) noexcept {
        auto& t = *static_cast<Threads*>(context);
        if (std::this_thread::get_id() != t.caller) t.others.fetch_add(1);
        // Long enough that a helper asks for an item before the caller has taken them all.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    for (int round = 0; round < 200 && threads.others.load() == 0; ++round) crew->run(note_thread, &threads, 8);
    EXPECT_GT(threads.others.load(), 0);
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Rounds too small to wake a helper, a little apart as a render's sub-blocks come: the helpers
// sleep through them instead of spinning, so together they use a small part of one core.
TEST(VoiceCrew, HelpersSleepBetweenRoundsTheyAreNotWokenFor) {
    Starter starter;
    auto crew = VoiceCrew::start(4, starter.function());
    ASSERT_EQ(crew->helpers(), 4u);
    Tally tally(4);
    const double process_before = cpu_seconds(RUSAGE_SELF);
    const double caller_before = cpu_seconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 2000; ++round) {
        crew->run(&count_item, &tally, 2);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double helpers = (cpu_seconds(RUSAGE_SELF) - process_before) - (cpu_seconds(RUSAGE_THREAD) - caller_before);
    EXPECT_LT(helpers, 0.25 * wall) << "the four helpers used " << helpers << " CPU seconds in " << wall << " s";
}

}  // namespace
}  // namespace velmora::synth
