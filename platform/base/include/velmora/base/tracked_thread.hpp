#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <system_error>

// Threads that nobody joins while the program runs (background jobs, player retirement, font
// loading) but that must not outlive it: `main` waits for them before static objects are
// destroyed, so no such thread ever touches a destroyed object.
namespace velmora::base {

using ThreadBody = std::move_only_function<void()>;

// Runs `body` on a new detached thread named `name` (at most 15 bytes). The body and everything
// it captures are destroyed on that thread before it counts as ended. When the thread cannot
// start, `body` is destroyed unrun here and the system error is returned.
std::error_code start_tracked_thread(const char* name, ThreadBody body);

// Tracked threads whose body has not ended yet.
std::size_t running_tracked_threads();

// Waits until every tracked thread has ended; false when `limit` passes first.
// Threads started meanwhile (a body that retires something on a thread of its own) are waited
// for too.
bool finish_tracked_threads(std::chrono::milliseconds limit);

// How long the program waits at exit.
inline constexpr std::chrono::milliseconds exit_wait_limit{2000};

// The exit status of a process whose tracked threads outlived the wait: told apart from a
// clean exit (0) and from the program's failures (1, 2).
inline constexpr int unfinished_exit_status = 3;

// For the end of `main`: waits up to `exit_wait_limit` for the tracked threads and returns
// `status`. When one is still running it says so on standard error and ends the process with
// `unfinished_exit_status` without running static destructors (`std::quick_exit`).
int finish_before_exit(int status);

// `finish_before_exit` when it goes out of scope, for a `main` whose objects must go first.
class FinishThreadsAtExit {
public:
    FinishThreadsAtExit() = default;
    FinishThreadsAtExit(const FinishThreadsAtExit&) = delete;
    FinishThreadsAtExit& operator=(const FinishThreadsAtExit&) = delete;
    ~FinishThreadsAtExit() { (void)finish_before_exit(0); }
};

}  // namespace velmora::base
