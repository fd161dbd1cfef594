/*
 * Starts a worker body on a named, tracked thread, returning any start failure as an error code,
 * and supplies the error for a worker that exited.
 */
#include "velmora/base/tracked_thread.hpp"
#include "velmora/engine/job.hpp"

namespace velmora::engine {

EngineError detail::worker_exited() { return {ErrorKind::Internal, std::string(worker_exited_message)}; }

std::error_code start_worker_thread(std::unique_ptr<detail::WorkerBody> body) {
    // The closure owns the body, so it is destroyed together with the closure.
    return base::start_tracked_thread("velmora-worker", [body = std::move(body)]() mutable { (*body)(); });
}

}  // namespace velmora::engine
