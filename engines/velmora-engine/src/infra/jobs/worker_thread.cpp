#include <pthread.h>

#include "velmora/engine/job.hpp"

namespace velmora::engine {
namespace {

void* run_worker(void* arg) {
    std::unique_ptr<detail::WorkerBody> body(static_cast<detail::WorkerBody*>(arg));
    pthread_setname_np(pthread_self(), "velmora-worker");
    (*body)();
    return nullptr;
}

}  // namespace

std::error_code start_worker_thread(std::unique_ptr<detail::WorkerBody> body) {
    pthread_t thread{};
    const int rc = pthread_create(&thread, nullptr, &run_worker, body.get());
    if (rc != 0) {
        return {rc, std::generic_category()};  // `body` is released unrun
    }
    body.release();  // the thread owns it now
    pthread_detach(thread);
    return {};
}

}  // namespace velmora::engine
