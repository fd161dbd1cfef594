/*
 * Turns one generated body into both sides of a transfer: the same bytes are hashed and measured
 * into the expected record and served as the scripted reply, so an unaltered download matches its
 * record. The server is created once per suite and shared by its tests, which is why a test sets
 * its own reply and compares request counts with one taken just beforehand. Jobs run on other
 * threads, so tests poll for a condition and read repaint counts through an atomic.
 */
#pragma once

// Shared by the download, dialog-state and worker tests: private XDG folders, one local HTTPS
// server per suite, a release record for a body, and a repaint signal that counts requests.

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "prefs_fixture.hpp"
#include "settings_for_tests.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/testing/https_server.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/update/update_dialog.hpp"

namespace velmora::update {

// Writes the high half of a byte first, in lower case: 0xAF becomes "af". The 32 digest bytes
// therefore give 64 characters.
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Printable bytes that differ from block to block, so a moved or changed byte shows.
inline std::string installer_body(std::size_t size) {
    std::string s(size, ' ');
    // The seed must not be zero, because xor and shift steps would keep it at zero. Being fixed,
    // it gives the same bytes for the same size on each call.
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The remainder is 0 to 89, so characters run from '!' (33) to 'z' (122).
        c = static_cast<char>('!' + x % 90);
    }
    return s;
}

// Counts every repaint request, from any thread: each request wakes it and it clears the
// deadline again so that the next request wakes it too.
struct RepaintProbe {
    std::shared_ptr<gui::RepaintSignal> signal = std::make_shared<gui::RepaintSignal>(nullptr);
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

    RepaintProbe() {
        // The signal goes in as a raw pointer, since a shared one stored in its own callback would
        // keep it alive forever.
        signal->set_wake([s = signal.get(), c = count] {
            c->fetch_add(1);
            s->take_due(std::numeric_limits<double>::infinity());
        });
    }
    int requests() const { return count->load(); }
};

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class UpdateServerTest : public PrefsTest {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<testing::LocalHttpsServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        PrefsTest::SetUp();
        if (!server_->start_error().empty()) VELMORA_SKIP_UNLESS_CI(server_->start_error());
    }

    static constexpr const char* file_name = "velmora-1.4.0-linux-x64.AppImage";

    static ReleaseSettings settings(ClientTimeouts timeouts = {}) {
        // The local server's CA file goes along so that the client can verify its certificate.
        return ReleaseSettingsForTests::make(server_->origin(), server_->origin(), server_->ca_file().string(),
                                             timeouts);
    }
    static Download record(std::string_view body) {
        return Download{"1.4.0",        file_name, body.size(), sha256_hex(body), server_->origin() + "/downloads/velmora/" + file_name,
                        "linux-x64",    "x86_64",  "appimage"};
    }
    static testing::ScriptedReply reply(std::string body, int status = 200, std::string reason = "OK") {
        testing::ScriptedReply r;
        r.status = status;
        r.reason = std::move(reason);
        r.body = std::move(body);
        return r;
    }
    static std::size_t request_count() { return server_->requests().size(); }

    std::filesystem::path download_folder() const { return temp.path() / "cache/corvel-software/velmora/updates"; }
    std::filesystem::path installer_path() const { return download_folder() / file_name; }
    std::vector<std::string> download_names() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code overload, a folder that does not exist gives an empty list instead
        // of an exception.
        for (const auto& e : std::filesystem::directory_iterator(download_folder(), ec)) {
            out.push_back(e.path().filename().string());
        }
        // Directory order is unspecified, so sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::shared_ptr<UpdateDialog> new_dialog(UpdateState state = update_state::Idle{}) {
        return std::make_shared<UpdateDialog>(
            DialogFields{.prefs = {}, .state = std::move(state), .product = "velmora", .version = "0.1.0"});
    }

    static std::unique_ptr<testing::LocalHttpsServer> server_;
};

inline std::unique_ptr<testing::LocalHttpsServer> UpdateServerTest::server_;

}  // namespace velmora::update
