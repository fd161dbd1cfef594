#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/update/release_settings.hpp"

namespace velmora::update {

class HttpsClient;

namespace update_worker {
class Runtime;
}

namespace release {

// The one way the update checker makes an HTTPS client; a new one for every fetch and every
// download. The error is the client's description of why it could not be built.
std::expected<HttpsClient, std::string> build_client(const ReleaseSettings& settings = ReleaseSettings{});

}  // namespace release

// Why a transfer ended early: the client's own text, the caller's sink said stop, or the
// caller's cancel flag was raised.
struct TransferFailure {
    std::string text;
    bool stopped_by_sink = false;
    bool cancelled = false;
};

// What bounds one transfer besides the client's connect and read time-outs.
struct TransferLimits {
    // The whole transfer, connection and body included.
    std::optional<std::chrono::milliseconds> total;
    // Ends the transfer once it has received fewer than `bytes_per_s` bytes per second
    // over the whole of the last `window`, counted from sending the request.
    struct LowSpeed {
        std::uint64_t bytes_per_s = 0;
        std::chrono::milliseconds window{0};
    };
    std::optional<LowSpeed> low_speed;
    // Raised by another thread to end the transfer; looked at least every 100 ms.
    const std::atomic<bool>* cancel = nullptr;
};

// One libcurl easy handle set up for the update checker: https only, redirects never
// followed (a 3xx reaches the caller), connect and read time-outs, no default headers (no
// Accept, no user agent, no proxy from the environment), peer and host verified. Its
// transfers run on a job's runtime, polled by the thread that drives it.
class HttpsClient {
public:
    // Receives the body chunk by chunk; returning false stops the transfer.
    using BodySink = std::function<bool(std::string_view chunk)>;
    // Sees the final status and the announced length (Content-Length) once the answer's head
    // has arrived, before any body byte; returning false stops the transfer.
    using HeadCheck = std::function<bool(long status, std::optional<std::uint64_t> announced_length)>;

    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient& operator=(HttpsClient&&) noexcept;
    ~HttpsClient();

    // GET of `url` on `runtime` within `limits`. The result is the status. Without a head
    // check a status of 400 or more fails with the client's text; with one the caller judges
    // every status itself.
    std::expected<long, TransferFailure> get(update_worker::Runtime& runtime, const std::string& url,
                                             const TransferLimits& limits, const BodySink& sink,
                                             const HeadCheck& head_check = {});

private:
    friend std::expected<HttpsClient, std::string> release::build_client(const ReleaseSettings&);
    struct Handle;
    explicit HttpsClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace velmora::update
