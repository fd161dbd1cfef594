#include "velmora/base/tracked_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace velmora::base {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;  // guarded by mutex
};

// Never destroyed: a thread that outlived the exit wait may still reach it.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

struct Start {
    ThreadBody body;
    char name[16] = {};
};

// After the count drops the thread only returns: it holds no object of ours any more, and the
// thread-local objects of this program are trivially destroyed.
void* run_tracked(void* arg) {
    {
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        pthread_setname_np(pthread_self(), start->name);
        try {
            start->body();
        } catch (...) {
            // The body owns its failures; the thread still counts as ended below.
        }
    }
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        --r.running;
    }
    r.changed.notify_all();
    return nullptr;
}

}  // namespace

std::error_code start_tracked_thread(const char* name, ThreadBody body) {
    Registry& r = registry();
    auto start = std::make_unique<Start>();
    start->body = std::move(body);
    for (std::size_t i = 0; name != nullptr && name[i] != '\0' && i + 1 < sizeof start->name; ++i)
        start->name[i] = name[i];
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attributes, &run_tracked, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        {
            std::lock_guard lock(r.mutex);
            --r.running;
        }
        r.changed.notify_all();
        return {rc, std::generic_category()};  // `start` and its body go here, unrun
    }
    start.release();  // the thread owns it now
    return {};
}

std::size_t running_tracked_threads() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

bool finish_tracked_threads(std::chrono::milliseconds limit) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.changed.wait_for(lock, limit, [&] { return r.running == 0; });
}

int finish_before_exit(int status) {
    if (finish_tracked_threads(exit_wait_limit)) return status;
    std::cout.flush();
    std::cerr << "velmora: a background task did not end within 2 s after the window closed; exiting without "
                 "cleanup\n";
    std::cerr.flush();
    std::fflush(nullptr);
    std::quick_exit(unfinished_exit_status);
}

}  // namespace velmora::base
