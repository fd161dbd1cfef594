// The feed against a local HTTPS server on 127.0.0.1 with its own certificate authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "settings_for_tests.hpp"
#include "velmora/testing/https_server.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/update/release_feed.hpp"

namespace velmora::update {
namespace {

using testing::LocalHttpsServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// Sixty-four hex digits, the length of a SHA-256 written in hex. No file is hashed here, so only
// its form matters.
const std::string digest(64, 'a');
// Used both as the download origin in settings() and as the start of the offered url, so the two
// agree. The .test domain is reserved and names no real host.
constexpr const char* downloads = "https://downloads.example.test";

// currentVersion repeats the version that fetch() sends by default. Change one without the other
// and the reply no longer fits the request.
std::string up_to_date_body() {
    return R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false,"download":null})";
}

// The fields depend on each other: the download repeats latestVersion, the url starts with the
// download origin and ends in fileName, and platform and arch match the default request of
// fetch().
std::string offer_body() {
    return std::string(R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"1.4.0","channel":"stable","updateAvailable":true,)") +
           R"("download":{"version":"1.4.0","fileName":"velmora-1.4.0-linux-x64.AppImage","size":123,"sha256":")" + digest +
           R"(","url":")" + downloads + R"(/downloads/velmora/velmora-1.4.0-linux-x64.AppImage","platform":"linux-x64","arch":"x86_64","kind":"appimage"}})";
}

// Headers and mode keep their defaults; tests that need a redirect, a false length or slow
// delivery change the returned reply before handing it to the server.
ScriptedReply answer(int status, std::string reason, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The tests share one server, so its scripted reply and its request log carry over from test to
// test. Each test therefore sets its own reply before fetching and compares request counts with
// one taken beforehand.
class ReleaseFeedHttps : public ::testing::Test {
protected:
    // One server for the suite: certificates and the interpreter start once.
    static void SetUpTestSuite() { server_ = std::make_unique<LocalHttpsServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // A start error from the suite set-up is looked at before each test body, because the bodies
    // need the server's origin and authority file.
    void SetUp() override {
        if (!server_->start_error().empty()) VELMORA_SKIP_UNLESS_CI(server_->start_error());
    }

    // An empty origin stands for the suite's server. The authority file is that server's in either
    // case, so a test that passes another origin changes nothing else.
    static ReleaseSettings settings(ClientTimeouts timeouts = {}, std::string origin = {}) {
        return ReleaseSettingsForTests::make(origin.empty() ? server_->origin() : origin, downloads,
                                             server_->ca_file().string(), timeouts);
    }

    static FeedOutcome fetch(const ReleaseSettings& s, std::string_view version = "0.1.0",
                             ReleasePlatform platform = ReleasePlatform::LinuxX64) {
        return feed::fetch_release("velmora", version, platform, s);
    }

    static std::size_t request_count() { return server_->requests().size(); }

    static std::unique_ptr<LocalHttpsServer> server_;
};

std::unique_ptr<LocalHttpsServer> ReleaseFeedHttps::server_;

TEST_F(ReleaseFeedHttps, SendsTheExactRequestWithoutDefaultHeaders) {
    server_->set_reply(answer(200, "OK", up_to_date_body()));
    const std::size_t before = request_count();
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::optional<Download>{}));
    // The reply still speaks of 0.1.0, so the outcome is an error, but the request has gone out by
    // then and its encoding can be read from the log.
    EXPECT_EQ(fetch(settings(), "1.0.0-rc 1+b/é", ReleasePlatform::WindowsX64),
              FeedOutcome(std::unexpect, feed_inconsistent_text));
    const auto log = server_->requests();
    // Must stop the test on failure, since the lines below index the two new entries.
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before].request_line,
              "GET /api/products/velmora/updates/latest?currentVersion=0.1.0&platform=linux-x64&arch=x86_64&channel=stable HTTP/1.1");
    // Query encoding: the space turns into +, so a real + has to become %2B; the slash becomes %2F
    // and é its two UTF-8 bytes, %C3%A9. Dots and hyphens stay as they are.
    EXPECT_EQ(log[before + 1].request_line,
              "GET /api/products/velmora/updates/latest?currentVersion=1.0.0-rc+1%2Bb%2F%C3%A9&platform=windows-x64&arch=x86_64&channel=stable HTTP/1.1");
    for (std::size_t i = before; i < log.size(); ++i) {
        // Only the Host header libcurl must send.
        ASSERT_EQ(log[i].headers.size(), 1u) << log[i].headers.back().first;
        EXPECT_EQ(lower(log[i].headers[0].first), "host");
        EXPECT_EQ(log[i].headers[0].second, server_->origin().substr(8));
    }
}

TEST_F(ReleaseFeedHttps, OffersTheValidatedRecord) {
    server_->set_reply(answer(200, "OK", offer_body()));
    const FeedOutcome got = fetch(settings());
    // Two layers are checked: the outcome holds a value rather than an error, and the optional
    // inside holds a download. An empty optional means up to date, and the lines below dereference
    // both.
    ASSERT_TRUE(got && *got) << (got ? "up to date" : got.error());
    EXPECT_EQ((*got)->url, std::string(downloads) + "/downloads/velmora/velmora-1.4.0-linux-x64.AppImage");
    EXPECT_EQ((*got)->size, 123u);
}

// A 302 is not treated as a failure. Its body is judged like that of a 200: HTML gives the
// inconsistent text, while valid JSON under the same status and Location gives up to date.
TEST_F(ReleaseFeedHttps, RedirectIsNotFollowedAndItsBodyIsValidated) {
    ScriptedReply moved = answer(302, "Found", "<html>moved</html>");
    moved.headers = {{"Location", server_->origin() + "/elsewhere"}};
    server_->set_reply(moved);
    const std::size_t before = request_count();
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::unexpect, feed_inconsistent_text));
    // A followed redirect would have added a second request, for /elsewhere.
    EXPECT_EQ(request_count(), before + 1);
    moved.body = up_to_date_body();
    server_->set_reply(moved);
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::optional<Download>{}));
}

// Both replies carry a valid up-to-date body, so the expected texts show that a 4xx or 5xx status
// wins over the body.
TEST_F(ReleaseFeedHttps, ErrorStatusGivesTheClientsText) {
    server_->set_reply(answer(404, "Not Found", up_to_date_body()));
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::unexpect, "The requested URL returned error: 404"));
    server_->set_reply(answer(503, "Service Unavailable", up_to_date_body()));
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::unexpect, "The requested URL returned error: 503"));
}

TEST_F(ReleaseFeedHttps, BodyCutShortGivesTheClientsText) {
    ScriptedReply cut = answer(200, "OK", up_to_date_body());
    // The body has 129 bytes, so the connection ends with 871 announced bytes still owed. Only the
    // start of the text is compared, as the rest depends on such counts.
    cut.headers = {{"Content-Length", "1000"}};
    server_->set_reply(cut);
    const FeedOutcome got = fetch(settings());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("transfer closed with")) << got.error();
}

TEST_F(ReleaseFeedHttps, SizeLimitIsExactly131072Bytes) {
    std::string body = offer_body();
    // Padding with spaces keeps the JSON valid, since whitespace may follow the value. The reply
    // at the limit must still yield the offer, and one more space must turn it into the size
    // error.
    body.resize(feed_reply_limit, ' ');
    server_->set_reply(answer(200, "OK", body));
    const FeedOutcome at_limit = fetch(settings());
    ASSERT_TRUE(at_limit && *at_limit) << (at_limit ? "up to date" : at_limit.error());
    body.push_back(' ');
    server_->set_reply(answer(200, "OK", body));
    EXPECT_EQ(fetch(settings()), FeedOutcome(std::unexpect, feed_too_large_text));
}

TEST_F(ReleaseFeedHttps, ServerThatNeverAnswersEndsWithATimeOut) {
    ScriptedReply stall;
    stall.mode = ScriptedReply::Mode::Stall;
    server_->set_reply(stall);
    // Each of the three cases makes one limit far shorter than the others, so only that one can
    // run out. Here it is the gap between received bytes.
    const FeedOutcome read_limit = fetch(settings({.connect = 5s, .read = 300ms, .feed_total = 20s}));
    EXPECT_EQ(read_limit, FeedOutcome(std::unexpect, "Operation timed out: nothing received for 300 milliseconds"));
    const FeedOutcome total_limit = fetch(settings({.connect = 5s, .read = 45s, .feed_total = 400ms}));
    ASSERT_FALSE(total_limit);
    EXPECT_TRUE(total_limit.error().starts_with("Operation timed out after")) << total_limit.error();

    stall.mode = ScriptedReply::Mode::Silent;  // no TLS handshake at all
    server_->set_reply(stall);
    // libcurl counts the TLS handshake as part of connecting, so a server that accepts the
    // connection and stays silent runs into the connect limit, not the read limit.
    const FeedOutcome connect_limit = fetch(settings({.connect = 300ms, .read = 45s, .feed_total = 20s}));
    ASSERT_FALSE(connect_limit);
    EXPECT_NE(connect_limit.error().find("timeout"), std::string::npos) << connect_limit.error();
}

TEST_F(ReleaseFeedHttps, ReadClockRestartsWithEveryChunk) {
    // Ten chunks 150 ms apart: 1.5 s in all, yet never 500 ms without data.
    ScriptedReply slow = answer(200, "OK", up_to_date_body());
    slow.mode = ScriptedReply::Mode::Trickle;
    // Adding one after the division keeps the count at ten: 129 / 10 + 1 gives 13 bytes, so nine
    // full chunks and a last one of 12.
    slow.chunk_bytes = static_cast<int>(slow.body.size() / 10 + 1);
    slow.chunk_delay_ms = 150;
    server_->set_reply(slow);
    // A read clock that did not restart would run out at 500 ms, long before the last chunk; the
    // total limit of 20 s stays out of reach.
    EXPECT_EQ(fetch(settings({.connect = 5s, .read = 500ms, .feed_total = 20s})), FeedOutcome(std::optional<Download>{}));
}

// Impostors that trusting the impostor's own authority file does not let through: a
// certificate from an authority that file does not hold, and one from that authority for
// another host name. Neither receives a request.
TEST_F(ReleaseFeedHttps, CertificateOfAnotherAuthorityOrAnotherNameFails) {
    struct Case {
        LocalHttpsServer::Signer signer;
        std::string_view text;  // a prefix of the client's text
    };
    const Case cases[] = {
        {LocalHttpsServer::Signer::OtherCa, "SSL certificate problem"},
        {LocalHttpsServer::Signer::OtherName, "SSL: no alternative certificate subject name matches target host name"},
    };
    for (const Case& c : cases) {
        LocalHttpsServer impostor(c.signer);
        ASSERT_EQ(impostor.start_error(), "");
        // A valid reply is in place so that a client accepting the certificate would report up to
        // date and fail the check below.
        impostor.set_reply(answer(200, "OK", up_to_date_body()));
        const FeedOutcome got = feed::fetch_release(
            "velmora", "0.1.0", ReleasePlatform::LinuxX64,
            ReleaseSettingsForTests::make(impostor.origin(), downloads, impostor.ca_file().string()));
        ASSERT_FALSE(got) << c.text;
        EXPECT_TRUE(got.error().starts_with(c.text)) << got.error();
        EXPECT_TRUE(impostor.requests().empty()) << c.text;
    }
}

TEST_F(ReleaseFeedHttps, PlainHttpOriginIsRefused) {
    const std::size_t before = request_count();
    const std::string plain = "http://127.0.0.1:" + server_->origin().substr(server_->origin().rfind(':') + 1);
    const FeedOutcome got = fetch(settings({}, plain));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("\"http\" not supported"), std::string::npos) << got.error();
    EXPECT_EQ(request_count(), before);
}

}  // namespace
}  // namespace velmora::update
