/*
 * Carries out HTTPS GET requests on a libcurl handle and returns the status code or the reason for
 * a failure. build_client sets the options that stay the same; get adds those of one request and
 * points libcurl at a Transfer on its own stack. While the runtime's multi handle runs the
 * request, the header, body and progress callbacks call the caller's functions and note in that
 * Transfer why they stopped. libcurl's own code is too general for that, so get reads the notes
 * afterwards to tell cancel, refusal, stall and low speed apart.
 */
#include "velmora/update/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "release/runtime_multi.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {

// Owns the libcurl handle and the memory it points to. libcurl keeps the address of the error
// buffer, so the object stays in one place behind a unique_ptr: moving an HttpsClient moves only
// the pointer.
struct HttpsClient::Handle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    std::chrono::milliseconds read_timeout{0};
    char error[CURL_ERROR_SIZE] = {};

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // The handle goes first, because it still refers to the header list.
        if (curl != nullptr) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// The low-speed rule over a sliding window: the byte count at each look since the request
// went out, dropped once a later look is also at least a window old.
class LowSpeedWatch {
public:
    explicit LowSpeedWatch(TransferLimits::LowSpeed rule) : rule_(rule) {}

    // True when fewer than the rule's bytes arrived over the whole of the last window.
    bool too_slow(Clock::time_point now, std::uint64_t received) {
        looks_.emplace_back(now, received);
        // With a window of 30 s, 1000 bytes per second and looks at 0, 10 and 41 s, the edge is 11
        // s. The look at 0 goes because the one at 10 is old enough, and fewer than 31000 bytes
        // since then is too slow.
        const Clock::time_point edge = now - rule_.window;
        while (looks_.size() >= 2 && looks_[1].first <= edge) looks_.pop_front();
        const auto& [then, received_then] = looks_.front();
        if (then > edge) return false;  // not yet a whole window since the request went out
        // The real span is used and not the window, since looks come at irregular times and the
        // oldest one kept may lie before the edge.
        const double seconds = std::chrono::duration<double>(now - then).count();
        return static_cast<double>(received - received_then) < static_cast<double>(rule_.bytes_per_s) * seconds;
    }
    const TransferLimits::LowSpeed& rule() const { return rule_; }

private:
    TransferLimits::LowSpeed rule_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> looks_;
};

// What one transfer's callbacks share.
struct Transfer {
    CURL* curl;
    const HttpsClient::BodySink* sink;
    const HttpsClient::HeadCheck* head_check;
    std::chrono::milliseconds read_timeout;
    std::optional<LowSpeedWatch> low_speed;
    const std::atomic<bool>* cancel = nullptr;
    // The read time-out counts from here; each received chunk and each look while still connecting
    // moves it on.
    Clock::time_point last_activity = Clock::now();
    // The callbacks can only tell libcurl to stop, so they leave the reason in these flags for
    // get.
    bool stalled = false;
    bool slow = false;
    bool cancelled = false;
    bool sink_stopped = false;

    bool cancel_raised() {
        // Once seen, the cancel stays noted even if the caller lowers its flag before get asks.
        // Relaxed order is enough, as nothing else is read on the strength of it.
        cancelled = cancelled || (cancel != nullptr && cancel->load(std::memory_order_relaxed));
        return cancelled;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    // Looked at before the sink runs, so the sink gets no bytes once a cancel has been seen.
    if (t->cancel_raised()) return 0;
    if (!(*t->sink)(std::string_view(data, n))) {
        t->sink_stopped = true;
        return 0;  // less than given: libcurl ends the transfer with a write error
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    // libcurl passes the head one line a call; a line that holds nothing but its line end closes
    // it.
    const bool end_of_head = n > 0 && n <= 2 && (data[0] == '\r' || data[0] == '\n');
    // An empty head check means there is no one to ask, and get has then left bad statuses to
    // CURLOPT_FAILONERROR.
    if (!end_of_head || *t->head_check == nullptr) return n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim answer; the final head follows
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl gives -1 for an unknown length, which must not turn into a huge unsigned number.
    const std::optional<std::uint64_t> announced =
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    if (!(*t->head_check)(status, announced)) {
        // The same flag as for the body: a refusal by either callback reaches the caller as
        // stopped_by_sink.
        t->sink_stopped = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    return n;
}

// libcurl has no read time-out of its own; this one counts from sending the request and
// restarts with every received chunk of the head or the body. The low-speed rule and the
// cancel flag are looked at here too.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel_raised()) return 1;
    const Clock::time_point now = Clock::now();
    curl_off_t sent_at = 0;
    // This time stays 0 until the request is about to go out. No look is recorded before that, so
    // connecting does not count towards the low-speed window.
    if (curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at) != CURLE_OK || sent_at == 0) {
        t->last_activity = now;  // still connecting: the connect time-out applies
        return 0;
    }
    // Tested before the low-speed rule, so complete silence is reported as a time-out when both
    // apply.
    if (now - t->last_activity >= t->read_timeout) {
        t->stalled = true;
        return 1;
    }
    if (t->low_speed && t->low_speed->too_slow(now, static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)))) {
        t->slow = true;
        return 1;
    }
    return 0;
}

std::string failure_text(CURLcode code, const char* error) {
    // The handle's buffer holds the more detailed message when libcurl wrote one.
    if (error[0] != '\0') return error;
    return curl_easy_strerror(code);
}

}  // namespace

HttpsClient::HttpsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
// Defined here because unique_ptr needs the complete Handle to destroy it.
HttpsClient::~HttpsClient() = default;

// Calls on one client must not overlap, as they share the handle, its options and its error
// buffer.
std::expected<long, TransferFailure> HttpsClient::get(update_worker::Runtime& runtime, const std::string& url,
                                                      const TransferLimits& limits, const BodySink& sink,
                                                      const HeadCheck& head_check) {
    CURL* curl = handle_->curl;
    // libcurl gets this local's address in three options; the next call sets all three anew before
    // it runs.
    Transfer transfer{.curl = curl,
                      .sink = &sink,
                      .head_check = &head_check,
                      .read_timeout = handle_->read_timeout,
                      .low_speed = limits.low_speed ? std::optional<LowSpeedWatch>(*limits.low_speed) : std::nullopt,
                      .cancel = limits.cancel};
    // A message left by an earlier request would otherwise pass for this one's.
    handle_->error[0] = '\0';
    // libcurl takes 0 as no limit on the whole transfer.
    const long total_ms = limits.total ? static_cast<long>(limits.total->count()) : 0L;
    // With a head check FAILONERROR is off, so that a 404, say, reaches the check; without one
    // libcurl itself makes an error of statuses from 400 up.
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, head_check ? 0L : 1L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) != CURLE_OK) {
        return std::unexpected(TransferFailure{.text = failure_text(CURLE_BAD_FUNCTION_ARGUMENT, handle_->error)});
    }
    const update_worker::Runtime::Multi::Finished finished = runtime.multi_->run(curl);
    if (!finished.multi_error.empty()) return std::unexpected(TransferFailure{.text = finished.multi_error});
    const CURLcode code = finished.code;
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    // Comes before the tests on the code, because a cancel seen in on_body ends as a write error
    // and one seen in on_progress as an abort.
    if (transfer.cancelled) return std::unexpected(TransferFailure{.text = "Operation cancelled", .cancelled = true});
    if (code == CURLE_WRITE_ERROR && transfer.sink_stopped) {
        return std::unexpected(TransferFailure{.stopped_by_sink = true});
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.slow) {
        // slow is set only while low_speed holds a value, so it can be dereferenced here.
        const TransferLimits::LowSpeed& rule = transfer.low_speed->rule();
        return std::unexpected(TransferFailure{
            .text = "Operation too slow: less than " + std::to_string(rule.bytes_per_s) +
                    " bytes per second received over " + std::to_string(rule.window.count()) + " milliseconds"});
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
        return std::unexpected(TransferFailure{
            .text = "Operation timed out: nothing received for " + std::to_string(transfer.read_timeout.count()) +
                    " milliseconds"});
    }
    return std::unexpected(TransferFailure{.text = failure_text(code, handle_->error)});
}

namespace release {

std::expected<HttpsClient, std::string> build_client(const ReleaseSettings& settings) {
    // libcurl's global set-up has to succeed before the first handle is made.
    if (const CURLcode global = curl_global_ready(); global != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(global)));
    }

    // From here on an early return frees the handle and the header list through Handle's
    // destructor.
    auto handle = std::make_unique<HttpsClient::Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    handle->read_timeout = settings.timeouts().read;
    // An empty "Accept:" removes libcurl's own Accept header; no other header is added.
    handle->headers = curl_slist_append(nullptr, "Accept:");
    if (handle->headers == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

    CURL* c = handle->curl;
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        // The first failing option stops the rest, and its code is the one reported.
        // curl_easy_setopt is variadic and converts nothing, hence the long values below.
        if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_ERRORBUFFER, handle->error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy: the environment's proxy variables never redirect the traffic.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.timeouts().connect.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // With no file named the option is left alone and libcurl keeps its default certificates.
    if (!settings.extra_ca_file().empty()) set(CURLOPT_CAINFO, settings.extra_ca_file().c_str());
    set(CURLOPT_HTTPHEADER, handle->headers);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    // Large body reads: an installer arrives in fewer, bigger chunks (libcurl's default is 16 KiB).
    set(CURLOPT_BUFFERSIZE, 512L * 1024L);
    if (code != CURLE_OK) return std::unexpected(failure_text(code, handle->error));
    return HttpsClient(std::move(handle));
}

}  // namespace release

}  // namespace velmora::update
