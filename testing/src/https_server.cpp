/*
 * Runs a local HTTPS server, a Python script in a child process, whose certificate and replies a
 * test chooses. The constructor makes a temporary folder, has openssl write the certificates
 * there, and then starts the script and reads its port. From then on the two sides talk through
 * files in that folder: set_reply writes the next reply, and requests reads back the log. A failed
 * step leaves a message in error_ and skips the later ones, and the destructor cleans up whatever
 * was reached.
 */
#include "velmora/testing/https_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora/testing/fixture_tools.hpp"

extern char** environ;

namespace velmora::testing {
namespace {

// The server extensions differ only in the subject name: server_ext names the loopback address
// that origin() uses, other_name_ext a host name that does not match it. The CN here is a filler
// that -subj replaces on each call.
constexpr const char* openssl_config = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[other_name_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:updates.example.invalid
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// As source_dir(), without the test framework, so that benchmarks can start the server too.
std::filesystem::path script_path() {
    const char* from_env = std::getenv("VELMORA_SOURCE_DIR");
    // An unset or empty variable falls back to the folder compiled in.
    const std::filesystem::path root = from_env != nullptr && *from_env != '\0' ? from_env : VELMORA_SOURCE_DIR_DEFAULT;
    return root / "testing/scripts/https_test_server.py";
}

// Makes a fresh P-256 key with each certificate. -nodes leaves the key file unencrypted, so the
// server can load it without a passphrase.
std::vector<std::string> new_key_args(const std::filesystem::path& key) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-days",
            "2"};
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(Signer signer) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-https-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot create a temporary folder";
        return;
    }
    dir_ = pattern;
    if (make_certificates(signer)) start();
}

// Copes with a constructor that stopped at any step: each resource is released only if it was
// obtained.
LocalHttpsServer::~LocalHttpsServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server exits when its input closes
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waits for the child to be gone before the folder is removed, so it cannot write there
        // during the removal, and no zombie process remains.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Always makes ca.pem, then a server certificate signed by the issuer that the signer calls for.
bool LocalHttpsServer::make_certificates(Signer signer) {
    const std::filesystem::path config = dir_ / "openssl.cnf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(config) << openssl_config;
    const auto run = [&](std::vector<std::string> argv) {
        const ToolResult r = run_tool(argv);
        if (r.exit_code != 0) error_ = "openssl failed: " + r.output;
        return r.exit_code == 0;
    };
    const auto make_ca = [&](const std::string& stem, const std::string& name) {
        std::vector<std::string> argv{"openssl", "req", "-config", config.string(), "-x509"};
        for (auto& a : new_key_args(dir_ / (stem + ".key"))) argv.push_back(a);
        for (auto a : {"-extensions", "ca_ext", "-subj"}) argv.emplace_back(a);
        argv.push_back("/CN=" + name);
        argv.push_back("-out");
        argv.push_back((dir_ / (stem + ".pem")).string());
        return run(argv);
    };
    if (!make_ca("ca", "Velmora Test CA")) return false;
    std::string issuer = "ca";
    // The certificate is then valid in itself but does not chain to ca.pem, so a client that
    // trusts only that one must refuse it.
    if (signer == Signer::OtherCa) {
        if (!make_ca("other-ca", "Velmora Other CA")) return false;
        issuer = "other-ca";
    }
    // Given -CA and -CAkey, req -x509 signs the new certificate with that issuer instead of with
    // its own key, with no separate signing request.
    std::vector<std::string> argv{"openssl", "req", "-config", config.string(), "-x509",
                                  "-CA", (dir_ / (issuer + ".pem")).string(), "-CAkey",
                                  (dir_ / (issuer + ".key")).string()};
    for (auto& a : new_key_args(dir_ / "server.key")) argv.push_back(a);
    const bool other_name = signer == Signer::OtherName;
    for (auto a : {"-extensions", other_name ? "other_name_ext" : "server_ext", "-subj",
                   other_name ? "/CN=updates.example.invalid" : "/CN=127.0.0.1", "-out"}) {
        argv.emplace_back(a);
    }
    argv.push_back((dir_ / "server.pem").string());
    return run(argv);
}

bool LocalHttpsServer::start() {
    // Written before the server starts, so a script is in place for the first connection.
    set_reply(ScriptedReply{});
    int in_pipe[2];
    int out_pipe[2];
    // Both pipes are close-on-exec. If another child inherited the write end of in_pipe, closing
    // it here would not end the server's input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        error_ = "pipe failed";
        return false;
    }
    const std::string script = script_path().string();
    std::vector<std::string> argv{debian_python3, script, (dir_ / "server.pem").string(),
                                  (dir_ / "server.key").string(), dir_.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Stored even before the spawn is checked, so the destructor closes it in either case. It also
    // closes when this process dies, which ends the server's input.
    stdin_fd_ = in_pipe[1];
    if (spawned != 0) {
        ::close(out_pipe[0]);
        error_ = "cannot start " + argv[0];
        return false;
    }
    // Set only after a successful spawn; the destructor signals and reaps the child only when this
    // is positive.
    pid_ = pid;
    // The first line is the port; the server prints it once it listens.
    std::string line;
    pollfd p{out_pipe[0], POLLIN, 0};
    // The port may arrive in pieces, so reading goes on until a newline. The limit of 10 seconds
    // applies to each wait, not to the whole loop; a server that exits early makes read return 0
    // and ends it.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    // atoi stops at the newline, so "43817\n" gives 43817, while empty or non-numeric text gives 0
    // and counts as a failed start.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        error_ = "the HTTPS test server did not start";
        return false;
    }
    return true;
}

// Uses the numeric address, because that is what server_ext certifies.
std::string LocalHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void LocalHttpsServer::set_reply(const ScriptedReply& reply) {
    // Indexed by the value of reply.mode, so the order must follow the enum's.
    static constexpr const char* modes[] = {"reply", "trickle", "stall", "silent"};
    nlohmann::json j{{"mode", modes[static_cast<int>(reply.mode)]},
                     {"status", reply.status},
                     {"reason", reply.reason},
                     {"headers", reply.headers},
                     {"body", reply.body},
                     {"chunk_bytes", reply.chunk_bytes},
                     {"chunk_delay_ms", reply.chunk_delay_ms},
                     {"body_file", reply.body_file.string()},
                     {"announce_length", reply.announce_length}};
    // Replaced by a rename, so a connection never reads half a script.
    const std::filesystem::path temp = dir_ / "reply.json.part";
    // Closed, and so flushed, before the rename. dump() throws on a string that is not valid
    // UTF-8.
    std::ofstream(temp) << j.dump();
    std::filesystem::rename(temp, dir_ / "reply.json");
}

// Reads the whole log again on each call, in the order written; a log that does not exist yet
// gives an empty list.
std::vector<LoggedRequest> LocalHttpsServer::requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream log(dir_ / "requests.log");
    std::string line;
    while (std::getline(log, line)) {
        // Parsing without exceptions lets a line that is not complete JSON, such as one still
        // being written, be skipped.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        LoggedRequest r;
        r.request_line = j.value("request_line", "");
        // Each entry must be a pair of name and value. A list of pairs keeps repeated headers and
        // their order.
        for (const auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace velmora::testing
