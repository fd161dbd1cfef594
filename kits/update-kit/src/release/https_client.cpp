#include "velmora/update/https_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace velmora::update {

struct HttpsClient::Handle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    std::chrono::milliseconds read_timeout{0};
    char error[CURL_ERROR_SIZE] = {};

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// What one transfer's callbacks share.
struct Transfer {
    CURL* curl;
    const HttpsClient::BodySink* sink;
    std::chrono::milliseconds read_timeout;
    Clock::time_point last_activity = Clock::now();
    bool stalled = false;
    bool sink_stopped = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    if (!(*t->sink)(std::string_view(data, n))) {
        t->sink_stopped = true;
        return 0;  // less than given: libcurl ends the transfer with a write error
    }
    return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

// libcurl has no read time-out of its own; this one counts from sending the request and
// restarts with every received chunk of the head or the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    curl_off_t sent_at = 0;
    if (curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at) != CURLE_OK || sent_at == 0) {
        t->last_activity = now;  // still connecting: the connect time-out applies
        return 0;
    }
    if (now - t->last_activity >= t->read_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

std::string failure_text(CURLcode code, const char* error) {
    if (error[0] != '\0') return error;
    return curl_easy_strerror(code);
}

}  // namespace

HttpsClient::HttpsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<long, TransferFailure> HttpsClient::get(const std::string& url,
                                                      std::optional<std::chrono::milliseconds> total,
                                                      const BodySink& sink) {
    CURL* curl = handle_->curl;
    Transfer transfer{.curl = curl, .sink = &sink, .read_timeout = handle_->read_timeout};
    handle_->error[0] = '\0';
    const long total_ms = total ? static_cast<long>(total->count()) : 0L;
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) != CURLE_OK) {
        return std::unexpected(TransferFailure{.text = failure_text(CURLE_BAD_FUNCTION_ARGUMENT, handle_->error)});
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    if (code == CURLE_WRITE_ERROR && transfer.sink_stopped) {
        return std::unexpected(TransferFailure{.stopped_by_sink = true});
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
    static std::once_flag global_init;
    static CURLcode global_code = CURLE_OK;
    std::call_once(global_init, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_code)));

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
    if (!settings.extra_ca_file().empty()) set(CURLOPT_CAINFO, settings.extra_ca_file().c_str());
    set(CURLOPT_HTTPHEADER, handle->headers);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (code != CURLE_OK) return std::unexpected(failure_text(code, handle->error));
    return HttpsClient(std::move(handle));
}

}  // namespace release

}  // namespace velmora::update
