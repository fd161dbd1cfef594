// "updates.lock" keeps every change of every thread and process whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prefs_fixture.hpp"
#include "src/release/prefs_store.hpp"

namespace velmora::update {
namespace {

constexpr int changes_per_thread = 25;

// Two threads, each adding one to last_check many times; true when every change succeeded.
bool count_up_in_two_threads(const std::filesystem::path& file) {
    // Both threads may clear this flag at once, so it is atomic; nothing sets it back to true.
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < changes_per_thread; ++i) {
                // Reading, adding and writing must all happen under one hold of the lock: two
                // threads that both read 7 would both store 8.
                if (!prefs::modify_locked(file, [](Prefs& p) { ++p.last_check; })) ok = false;
            }
        });
    }
    for (auto& t : threads) t.join();
    return ok;
}

TEST_F(PrefsTest, TwoProcessesOfTwoThreadsLoseNoChange) {
    ASSERT_TRUE(prefs::set_automatic("velmora", true));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The fork comes before any thread is started, and the child leaves through _exit so that it
    // never runs the teardown or the remaining tests.
    if (child == 0) ::_exit(count_up_in_two_threads(file()) ? 0 : 1);
    EXPECT_TRUE(count_up_in_two_threads(file()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto final_prefs = prefs::read(file());
    ASSERT_TRUE(final_prefs) << final_prefs.error();
    // Two processes of two threads make 4 * 25 = 100 changes, counted up from the 0 of a fresh
    // record.
    EXPECT_EQ(final_prefs->last_check, 4u * changes_per_thread);
    EXPECT_TRUE(strays().empty());
}

TEST_F(PrefsTest, ChangeWaitsForTheHolderAndReadsItsResult) {
    // This first change creates "updates.lock"; the open below has no O_CREAT and would fail
    // without it.
    ASSERT_TRUE(prefs::set_automatic("velmora", true));
    // Another instance holds the lock through a descriptor of its own.
    const int held = ::open((folder() / "updates.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::expected<Prefs, std::string> result;
    std::thread waiter([&] {
        result = prefs::set_pending("velmora", "2.0.0");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the change did not wait for the lock";
    // Written past the lock on purpose: a waiter that had read before getting the lock would still
    // return automatic true and last_check 0.
    write_file(prefs::serialise(Prefs{false, 42, std::nullopt}));
    ::close(held);
    // `result` is a plain object filled by the other thread, so it is read only after the join.
    waiter.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Prefs{false, 42, "2.0.0"}));
    EXPECT_EQ(prefs::read(file()), *result);
}

}  // namespace
}  // namespace velmora::update
