#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/engine_error.hpp"

// Background jobs: every long operation runs on its own "velmora-worker" thread, sends
// exactly one result through a capacity-1 channel and asks the window for a repaint. The UI side
// holds a `JobHandle` and polls it once per frame; nothing here ever blocks the UI.
namespace velmora::engine {

// Read on the receiving side when a job's thread ended without sending.
inline constexpr std::string_view worker_exited_message = "The worker exited before returning a result.";

// Stage codes of `JobProgress`.
namespace stage {
inline constexpr std::uint8_t opening_file = 0;
inline constexpr std::uint8_t isolating_keyboard = 1;
inline constexpr std::uint8_t recognising_notes = 2;
inline constexpr std::uint8_t chords_and_key = 3;
inline constexpr std::uint8_t preparing_playback = 4;
inline constexpr std::uint8_t writing_file = 5;
}  // namespace stage

// Asks the window for a new frame; called from any thread.
using Repaint = std::function<void()>;

// Stage and fraction of one job, shared by the job and its handle. Safe from any thread; the
// lock is never held while the repaint request runs.
class JobProgress {
public:
    // Clamps the fraction to 0..1 (NaN counts as 0) and asks for a repaint when the stage or
    // the fraction changed.
    void set(std::uint8_t stage, float fraction);
    std::pair<std::uint8_t, float> get() const;
    // Calls the installed repaint request, if any.
    void request_repaint() const;
    // Replaces (and releases) an earlier request, then asks for one repaint at once.
    void set_repaint(Repaint repaint);

private:
    mutable std::mutex mutex_;
    std::uint8_t stage_ = 0;                 // guarded by mutex_
    float fraction_ = 0.0f;                  // guarded by mutex_
    std::shared_ptr<const Repaint> repaint_; // guarded by mutex_
};

// A job's one result: its value, or what failed and the text to show.
template <class T>
using JobResult = std::expected<T, EngineError>;

namespace detail {

// The internal failure `worker_exited_message`. Built out of line: inlined into every channel's
// receive, g++ 12 takes the text's copy for an overflow.
EngineError worker_exited();

// Capacity-1, single-result channel between one job and its handle.
template <class T>
class ResultChannel {
public:
    // The job's single send; it never waits. The value is dropped when the receiver is gone.
    void send(JobResult<T> result) {
        std::optional<JobResult<T>> unwanted;
        std::lock_guard lock(mutex_);
        if (receiver_open_ && !slot_) {
            slot_.emplace(std::move(result));
        } else {
            unwanted.emplace(std::move(result));
        }
    }
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_open_ = false;
    }
    void close_receiver() {
        std::optional<JobResult<T>> unwanted;
        std::lock_guard lock(mutex_);
        receiver_open_ = false;
        unwanted.swap(slot_);
    }
    // The result once sent; `worker_exited_message` when the sender closed without sending.
    std::optional<JobResult<T>> try_receive() {
        std::lock_guard lock(mutex_);
        if (slot_) {
            std::optional<JobResult<T>> taken;
            taken.swap(slot_);
            return taken;
        }
        if (!sender_open_) {
            return JobResult<T>(std::unexpected(worker_exited()));
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::optional<JobResult<T>> slot_;  // guarded by mutex_
    bool sender_open_ = true;           // guarded by mutex_
    bool receiver_open_ = true;         // guarded by mutex_
};

// The job's end of the channel; closes it when dropped, so a thread that dies without sending
// leaves the channel closed and empty.
template <class T>
class ResultSender {
public:
    explicit ResultSender(std::shared_ptr<ResultChannel<T>> channel) : channel_(std::move(channel)) {}
    ResultSender(ResultSender&&) noexcept = default;
    ResultSender& operator=(ResultSender&&) = delete;
    ResultSender(const ResultSender&) = delete;
    ResultSender& operator=(const ResultSender&) = delete;
    ~ResultSender() { close(); }

    void send(JobResult<T> result) { channel_->send(std::move(result)); }
    void close() {
        if (channel_) {
            channel_->close_sender();
            channel_.reset();
        }
    }

private:
    std::shared_ptr<ResultChannel<T>> channel_;
};

using WorkerBody = std::move_only_function<void()>;

}  // namespace detail

// Starts `body` on a new thread that nobody joins, or releases it unrun and returns the system
// error.
using ThreadStart = std::error_code (*)(std::unique_ptr<detail::WorkerBody> body);

// The real start: a thread named "velmora-worker" with the default stack size, tracked so that the
// program's exit waits for it (`base::finish_before_exit`).
std::error_code start_worker_thread(std::unique_ptr<detail::WorkerBody> body);

// The UI side of one job. Owned by one holder; dropping it cancels the job, which then runs to
// its next cancellation check and its result is discarded.
template <class T>
class JobHandle {
public:
    JobHandle(std::shared_ptr<detail::ResultChannel<T>> result, std::shared_ptr<CancelFlag> cancel,
              std::shared_ptr<JobProgress> progress)
        : result_(std::move(result)), cancel_(std::move(cancel)), progress_(std::move(progress)) {}
    JobHandle(JobHandle&& other) noexcept = default;
    JobHandle& operator=(JobHandle&& other) noexcept {
        if (this != &other) {
            release();
            result_ = std::move(other.result_);
            cancel_ = std::move(other.cancel_);
            progress_ = std::move(other.progress_);
        }
        return *this;
    }
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;
    ~JobHandle() { release(); }

    // Tells the job; never waits for it.
    void cancel() const { cancel_->cancel(); }
    std::pair<std::uint8_t, float> progress() const { return progress_->get(); }
    void set_repaint(Repaint repaint) const { progress_->set_repaint(std::move(repaint)); }
    const std::shared_ptr<CancelFlag>& cancel_flag() const { return cancel_; }

    // Nothing while the job runs; its result once sent; `worker_exited_message` once its thread
    // ended without sending. Never blocks.
    std::optional<JobResult<T>> try_take() { return result_->try_receive(); }

private:
    void release() {
        if (cancel_) {
            cancel_->cancel();
        }
        if (result_) {
            result_->close_receiver();
        }
        result_.reset();
        cancel_.reset();
        progress_.reset();
    }

    std::shared_ptr<detail::ResultChannel<T>> result_;
    std::shared_ptr<CancelFlag> cancel_;
    std::shared_ptr<JobProgress> progress_;
};

namespace worker {

template <class T>
std::optional<JobResult<T>> join_result(JobHandle<T>& handle) {
    return handle.try_take();
}

// Spawns one job: `body(const CancelFlag&, JobProgress&) -> JobResult<T>` runs on a worker
// thread that owns it, sends its result and asks for a repaint. A body that throws sends
// nothing, so the holder reads `worker_exited_message`. When the thread cannot be started the
// handle's first poll gives the system error's text as an internal failure.
template <class T, class Body>
JobHandle<T> spawn_job(std::uint8_t initial_stage, Body body, ThreadStart start = &start_worker_thread) {
    auto channel = std::make_shared<detail::ResultChannel<T>>();
    auto cancel = CancelFlag::create();
    auto progress = std::make_shared<JobProgress>();
    progress->set(initial_stage, 0.0f);

    auto run = std::make_unique<detail::WorkerBody>(
        [sender = detail::ResultSender<T>(channel), cancel, progress, body = std::move(body)]() mutable {
            try {
                sender.send(body(static_cast<const CancelFlag&>(*cancel), *progress));
            } catch (...) {
                // No result: the channel is closed below and read as the worker's exit.
            }
            sender.close();
            try {
                progress->request_repaint();
            } catch (...) {
                // A failing repaint request must not end the process from a worker thread.
            }
        });
    if (const std::error_code error = start(std::move(run))) {
        channel->send(fail(ErrorKind::Internal, error.message()));
    }
    return JobHandle<T>(std::move(channel), std::move(cancel), std::move(progress));
}

}  // namespace worker

}  // namespace velmora::engine
