#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/update/release_settings.hpp"

namespace velmora::update {

class HttpsClient;

namespace release {

// The one way the update checker makes an HTTPS client; a new one for every fetch and every
// download. The error is the client's description of why it could not be built.
std::expected<HttpsClient, std::string> build_client(const ReleaseSettings& settings = ReleaseSettings{});

}  // namespace release

// Why a transfer ended early: the client's own text, or the caller's sink said stop.
struct TransferFailure {
    std::string text;
    bool stopped_by_sink = false;
};

// One libcurl easy handle set up for the update checker: https only, redirects never
// followed (a 3xx reaches the caller), connect and read time-outs, no default headers (no
// Accept, no user agent, no proxy from the environment), peer and host verified, a status of
// 400 or more a failure with the client's text. Blocks the calling thread while it runs.
class HttpsClient {
public:
    // Receives the body chunk by chunk; returning false stops the transfer.
    using BodySink = std::function<bool(std::string_view chunk)>;

    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient& operator=(HttpsClient&&) noexcept;
    ~HttpsClient();

    // GET of `url`; `total` bounds the whole transfer when given. The result is the status.
    std::expected<long, TransferFailure> get(const std::string& url, std::optional<std::chrono::milliseconds> total,
                                             const BodySink& sink);

private:
    friend std::expected<HttpsClient, std::string> release::build_client(const ReleaseSettings&);
    struct Handle;
    explicit HttpsClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace velmora::update
