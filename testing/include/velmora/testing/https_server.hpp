#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// What the server does with the next requests, until the next set_reply.
struct ScriptedReply {
    enum class Mode { Reply, Trickle, Stall, Silent };
    Mode mode = Mode::Reply;
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length added when absent
    std::string body;
    // Sent in place of `body` when set, in blocks (for large or binary bodies).
    std::filesystem::path body_file;
    // False: no Content-Length is added and the body ends with the connection.
    bool announce_length = true;
    int chunk_bytes = 1;     // Trickle
    int chunk_delay_ms = 0;  // Trickle
};

struct LoggedRequest {
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
};

// A local HTTPS server for tests and benchmarks: Debian's python3 with its ssl module on an
// ephemeral port of 127.0.0.1 only, with a fresh certificate authority and a 127.0.0.1
// server certificate made by `openssl req` when it starts. Nothing leaves the machine.
class LocalHttpsServer {
public:
    // OtherCa: the server's certificate comes from an authority that ca_file() is not.
    // OtherName: ca_file()'s authority signed it, but for another host than 127.0.0.1.
    enum class Signer { TrustedCa, OtherCa, OtherName };
    explicit LocalHttpsServer(Signer signer = Signer::TrustedCa);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    // Empty when the server runs; else why it could not start (tests skip or fail on it).
    const std::string& start_error() const { return error_; }
    // "https://127.0.0.1:<port>"
    std::string origin() const;
    // The authority a client must trust to reach this server.
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

    void set_reply(const ScriptedReply& reply);
    std::vector<LoggedRequest> requests() const;

private:
    bool make_certificates(Signer signer);
    bool start();

    std::filesystem::path dir_;
    std::string error_;
    int pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace velmora::testing
