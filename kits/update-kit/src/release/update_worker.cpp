/*
 * Wraps a libcurl multi handle as a job's runtime and starts jobs on tracked threads.
 * build_runtime needs the process-wide set-up to have succeeded before it creates the handle,
 * which the Runtime then owns and frees at its end. Multi::run drives one transfer to completion
 * on the calling thread, while DrivingScope makes nested driving on the same thread fatal.
 */
#include "velmora/update/update_worker.hpp"

#include "velmora/base/fatal.hpp"
#include "velmora/base/tracked_thread.hpp"

#include <mutex>
#include <system_error>

#include "release/runtime_multi.hpp"

namespace velmora::update {

CURLcode curl_global_ready() {
    static std::once_flag once;
    // The first result is kept, so a failed set-up is reported to later callers too and not tried
    // again.
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

using update_worker::Runtime;

Runtime::Multi::~Multi() {
    if (handle != nullptr) curl_multi_cleanup(handle);
}

// A failure of the multi interface leaves `code` at CURLE_OK, so callers have to look at
// multi_error as well.
Runtime::Multi::Finished Runtime::Multi::run(CURL* easy) {
    // The longest sleep between two looks at the transfer: the client's read time-out is
    // checked by its progress callback, which runs only when the multi handle does.
    constexpr int longest_wait_ms = 100;
    Finished out;
    CURLMcode mc = curl_multi_add_handle(handle, easy);
    if (mc != CURLM_OK) return Finished{CURLE_OK, curl_multi_strerror(mc)};
    for (bool done = false; !done;) {
        int running = 0;
        mc = curl_multi_perform(handle, &running);
        if (mc != CURLM_OK) {
            out.multi_error = curl_multi_strerror(mc);
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(handle, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                // The result is copied out here because the message does not outlive the handle's
                // removal below.
                out.code = msg->data.result;
                done = true;
            }
        }
        if (done) break;
        mc = curl_multi_poll(handle, nullptr, 0, longest_wait_ms, nullptr);
        if (mc != CURLM_OK) {
            out.multi_error = curl_multi_strerror(mc);
            break;
        }
    }
    curl_multi_remove_handle(handle, easy);
    return out;
}

Runtime::Runtime(std::unique_ptr<Multi> multi) : multi_(std::move(multi)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
// Defined here, where Multi is a complete type, as deleting it through the unique_ptr requires.
Runtime::~Runtime() = default;

namespace update_worker {

std::expected<Runtime, std::string> build_runtime() {
    if (const CURLcode global = curl_global_ready(); global != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(global)));
    }
    auto multi = std::make_unique<Runtime::Multi>();
    multi->handle = curl_multi_init();
    if (multi->handle == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    return Runtime(std::move(multi));
}

namespace detail {
namespace {
// One flag for each thread, so jobs on different threads can drive their own runtimes at the same
// time.
thread_local bool thread_drives = false;
}

DrivingScope::DrivingScope(Runtime&) {
    if (thread_drives) {
        base::fatal("update_worker::block_on inside a running block_on");
    }
    thread_drives = true;
}

DrivingScope::~DrivingScope() { thread_drives = false; }

}  // namespace detail

std::expected<void, std::string> spawn(Job job) {
    // Tracked, so that the program's exit waits for a request or download still under way.
    if (const std::error_code error = base::start_tracked_thread("velm-update", std::move(job)))
        return std::unexpected(error.message());
    return {};
}

}  // namespace update_worker

}  // namespace velmora::update
