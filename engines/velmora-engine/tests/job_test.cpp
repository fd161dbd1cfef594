/*
 * Runs small jobs through spawn_job and checks what their handles show, along with the progress
 * record on its own. A job body gets a cancel flag and a progress record; its result travels back
 * over a channel that the handle polls with join_result, which yields nothing until something has
 * arrived. Where a test must look at a job in mid-run, promises hold the body at a known point, so
 * the check does not depend on timing. Outcomes that arrive in their own time are polled with a
 * five-second limit.
 */
#include "velmora/engine/job.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

// Polls like the UI does, once a millisecond, for at most five seconds.
template <class T>
JobResult<T> wait_result(JobHandle<T>& handle) {
    // A steady clock, so a change of the system time can neither cut the wait short nor stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // An empty optional means that nothing has arrived yet. A failed job also ends the wait,
        // because its error is a result like any other.
        if (auto result = worker::join_result(handle)) {
            return std::move(*result);
        }
        std::this_thread::sleep_for(1ms);
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so an error value
    // still has to be returned. The caller's own checks then fail instead of the test hanging.
    ADD_FAILURE() << "no result within five seconds";
    return engine::fail(engine::ErrorKind::Internal, "timeout");
}

// Returns false on timeout and records no failure itself, so callers wrap it in EXPECT_TRUE. The
// condition is tested before the clock, so one that came true during the last sleep still counts.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(JobProgress, RepaintsOnlyOnChangeAndClampsFraction) {
    struct Step {
        std::uint8_t stage;
        float fraction;
        float stored;
        bool repaint;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The steps run in order on one record, so each repaint flag is relative to what the step
    // before it stored. The comparison is made after clamping: 7.0 is stored as 1.0 and repaints,
    // then 1.5 is clamped to the same 1.0 and does not.
    const std::vector<Step> steps = {
        {0, 0.0f, 0.0f, false},   // same as a new record
        {0, 0.25f, 0.25f, true},
        {0, 0.25f, 0.25f, false},
        {2, 0.25f, 0.25f, true},  // a new stage with an equal fraction
        {2, -0.5f, 0.0f, true},
        {2, 7.0f, 1.0f, true},
        {2, 1.5f, 1.0f, false},
        {2, nan, 0.0f, true},
        {2, nan, 0.0f, false},    // NaN is 0, so a repeated NaN changes nothing
        {3, nan, 0.0f, true},
    };
    JobProgress progress;
    int repaints = 0;
    progress.set_repaint([&] { ++repaints; });
    ASSERT_EQ(repaints, 1);  // installing asks for one frame at once
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // Counting from here leaves out the call made at installation and those of earlier steps.
        const int before = repaints;
        progress.set(s.stage, s.fraction);
        const auto [stage, fraction] = progress.get();
        EXPECT_EQ(stage, s.stage) << "step " << i;
        EXPECT_EQ(fraction, s.stored) << "step " << i;
        EXPECT_EQ(repaints - before, s.repaint ? 1 : 0) << "step " << i;
    }
}

TEST(JobProgress, ReplacedRepaintIsReleasedAndNoneDoesNothing) {
    JobProgress progress;
    progress.request_repaint();
    progress.set(1, 0.5f);  // nothing installed: no call, no crash

    auto first_owner = std::make_shared<int>(0);
    std::weak_ptr<int> first = first_owner;
    // The closure takes over the only strong reference, so the weak pointer expires exactly when
    // the record has let go of the callback.
    progress.set_repaint([owner = std::move(first_owner)] { ++*owner; });
    EXPECT_FALSE(first.expired());
    int second = 0;
    progress.set_repaint([&] { ++second; });
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(second, 1);
}

TEST(Job, DeliversOneResultOnANamedWorkerAndAsksForRepaint) {
    std::promise<void> go;
    // A shared future can be copied into the body, which then does not refer to a local of the
    // test for its wait.
    auto started = go.get_future().share();
    auto handle = worker::spawn_job<std::string>(stage::writing_file, [started](const CancelFlag&, JobProgress&) {
        started.wait();
        // Linux limits a thread name to 16 bytes with its terminator. The expected name has 14
        // characters, so it fits uncut, and the buffer has room to spare.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return JobResult<std::string>(std::string(name));
    });
    // Atomic because the job's final request calls the callback on the worker thread while the
    // test reads the count.
    std::atomic<int> repaints{0};
    handle.set_repaint([&] { repaints.fetch_add(1); });
    EXPECT_EQ(handle.progress(), (std::pair<std::uint8_t, float>{stage::writing_file, 0.0f}));
    EXPECT_FALSE(worker::join_result(handle).has_value());  // running, nothing sent
    go.set_value();
    const auto result = wait_result(handle);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(*result, "velmora-worker");
    // The result can be polled before the final repaint request has been made, so the count is
    // waited for and not read once.
    EXPECT_TRUE(wait_until([&] { return repaints.load() >= 2; }));  // install + the job's final request
}

// The body finishes without waiting for anyone and no callback is installed yet, so polling alone
// must bring the 7.
TEST(Job, ResultSentBeforeRepaintIsInstalledIsFoundByThePoll) {
    auto handle = worker::spawn_job<int>(stage::opening_file,
                                         [](const CancelFlag&, JobProgress&) { return JobResult<int>(7); });
    const auto result = wait_result(handle);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    int repaints = 0;
    handle.set_repaint([&] { ++repaints; });
    EXPECT_EQ(repaints, 1);
}

TEST(Job, ProgressFromTheWorkerIsSeenByTheHandle) {
    // Two promises fix the order: the worker reports that its progress is set, then stays blocked
    // until the test has read it through the handle.
    std::promise<void> reported;
    std::promise<void> go;
    auto go_future = go.get_future().share();
    auto handle = worker::spawn_job<int>(stage::recognising_notes,
                                         [&reported, go_future](const CancelFlag&, JobProgress& progress) {
                                             progress.set(stage::chords_and_key, 0.9f);
                                             reported.set_value();
                                             go_future.wait();
                                             return JobResult<int>(1);
                                         });
    reported.get_future().wait();
    EXPECT_EQ(handle.progress(), (std::pair<std::uint8_t, float>{stage::chords_and_key, 0.9f}));
    go.set_value();
    EXPECT_TRUE(wait_result(handle).has_value());
    // The frame sets no final value.
    EXPECT_EQ(handle.progress(), (std::pair<std::uint8_t, float>{stage::chords_and_key, 0.9f}));
}

// The loop has no way out except check_cancel, so a result can arrive only if the handle's cancel
// reaches the flag that the body reads.
TEST(Job, CancelReachesTheBodyAtItsNextCheck) {
    auto handle = worker::spawn_job<int>(stage::recognising_notes, [](const CancelFlag& cancel, JobProgress&) {
        while (true) {
            if (auto ok = check_cancel(cancel); !ok) {
                return JobResult<int>(std::unexpected(ok.error()));
            }
            std::this_thread::sleep_for(100us);
        }
    });
    handle.cancel();
    const auto result = wait_result(handle);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EngineError::cancelled());
    EXPECT_EQ(result.error().detail, "Operation cancelled.");
}

// One strong reference moves from the test into the body and from there into the result. The weak
// pointer therefore shows when the last holder has dropped it.
TEST(Job, DroppingTheHandleCancelsAndDiscardsTheResult) {
    auto value_owner = std::make_shared<int>(5);
    std::weak_ptr<int> value = value_owner;
    std::atomic<bool> saw_cancel{false};
    std::promise<void> running;
    {
        auto handle = worker::spawn_job<std::shared_ptr<int>>(
            stage::writing_file,
            [&saw_cancel, &running, owner = std::move(value_owner)](const CancelFlag& cancel, JobProgress&) mutable {
                running.set_value();
                while (!cancel.is_cancelled()) {
                    std::this_thread::sleep_for(100us);
                }
                saw_cancel.store(true);
                // Moved and not copied, so the closure keeps no second reference that would
                // outlive the discarded result.
                return JobResult<std::shared_ptr<int>>(std::move(owner));  // sent into a closed channel
            });
        // Without this wait the handle could be dropped before the body starts, and the test would
        // not cover a job that is already running.
        running.get_future().wait();
    }
    EXPECT_TRUE(wait_until([&] { return saw_cancel.load(); }));
    // The result is dropped on the worker, not kept for nobody.
    EXPECT_TRUE(wait_until([&] { return value.expired(); }));
}

TEST(Job, BodyThatThrowsReadsAsWorkerExited) {
    // The return type is written out because a body without a return statement would be deduced as
    // void. The text "fatal" does not reach the handle, which reports a fixed message instead.
    auto handle = worker::spawn_job<int>(stage::opening_file, [](const CancelFlag&, JobProgress&) -> JobResult<int> {
        throw std::runtime_error("fatal");
    });
    const auto result = wait_result(handle);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail, "The worker exited before returning a result.");
}

// Stands in for the thread starter: it takes ownership of the body, destroys it without running it
// and reports that no thread could be had.
std::error_code refuse_thread(std::unique_ptr<detail::WorkerBody> body) {
    body.reset();
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

TEST(Job, SpawnFailureArrivesThroughTheFirstPoll) {
    auto input_owner = std::make_shared<int>(1);
    std::weak_ptr<int> input = input_owner;
    bool ran = false;
    auto handle = worker::spawn_job<int>(
        stage::writing_file,
        [&ran, owner = std::move(input_owner)](const CancelFlag&, JobProgress&) {
            ran = true;
            return JobResult<int>(*owner);
        },
        &refuse_thread);
    EXPECT_TRUE(input.expired());  // released unrun
    // One poll without waiting is enough, since no worker is involved and the error is there when
    // spawn_job returns. The outer optional says that something arrived, the inner value that it
    // is an error.
    const auto result = worker::join_result(handle);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), (EngineError{ErrorKind::Internal,
                                            std::make_error_code(std::errc::resource_unavailable_try_again).message()}));
    EXPECT_FALSE(ran);
}

TEST(Job, SeveralJobsRunTogetherWithTheirOwnResults) {
    std::vector<JobHandle<int>> handles;
    for (int i = 0; i < 8; ++i) {
        // The results 0, 1, 4 up to 49 all differ, so a result delivered to the wrong handle
        // shows. Handles may also be moved while their jobs run, as the vector grows.
        handles.push_back(worker::spawn_job<int>(stage::writing_file, [i](const CancelFlag&, JobProgress& progress) {
            for (int k = 1; k <= 20; ++k) {
                progress.set(stage::writing_file, static_cast<float>(k) / 20.0f);
            }
            return JobResult<int>(i * i);
        }));
        // Installed while the worker may be setting progress, so both sides use the record at the
        // same time.
        handles.back().set_repaint([] {});
    }
    for (int i = 0; i < 8; ++i) {
        const auto result = wait_result(handles[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, i * i);
    }
}

TEST(Job, MovedHandleKeepsTheJobAndAssignedOverHandleCancelsTheOld) {
    std::atomic<bool> old_cancelled{false};
    // This job ends only when cancelled, so old_cancelled proves that its handle was dropped by
    // the assignment.
    auto old_job = worker::spawn_job<int>(stage::writing_file, [&](const CancelFlag& cancel, JobProgress&) {
        while (!cancel.is_cancelled()) {
            std::this_thread::sleep_for(100us);
        }
        old_cancelled.store(true);
        return JobResult<int>(0);
    });
    auto slot = worker::spawn_job<int>(stage::writing_file,
                                       [](const CancelFlag&, JobProgress&) { return JobResult<int>(3); });
    JobHandle<int> moved = std::move(slot);
    slot = std::move(old_job);
    slot = std::move(moved);  // drops the waiting job's handle
    EXPECT_TRUE(wait_until([&] { return old_cancelled.load(); }));
    const auto result = wait_result(slot);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 3);
}

}  // namespace
}  // namespace velmora::engine
