// One release-feed fetch over loopback HTTPS (new client, TLS handshake, request, body,
// validation) beside the curl program making the same request to the same local server.
// "ratio" and "transfer_ratio" are curl's time over ours (at least 1/1.2 = 0.83 is the aim):
// the first against whole curl runs, the second against curl's own transfer time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "settings_for_tests.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/https_server.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/update/release_feed.hpp"

namespace {

using namespace velmora::update;
using velmora::testing::LocalHttpsServer;

LocalHttpsServer& server() {
    static const std::unique_ptr<LocalHttpsServer> s = [] {
        auto made = std::make_unique<LocalHttpsServer>();
        velmora::testing::ScriptedReply reply;
        reply.body =
            R"({"product":"velmora","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false,"download":null})";
        if (made->start_error().empty()) made->set_reply(reply);
        return made;
    }();
    return *s;
}

// curl's own time for the transfer (its %{time_total}: connection, TLS, request and body),
// without starting the process; median of `runs`, negative when curl fails.
double curl_transfer_seconds(std::vector<std::string> argv, int runs) {
    argv.insert(argv.end() - 1, {"-w", "%{time_total}"});
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const velmora::testing::ToolResult r = velmora::testing::run_tool(argv);
        if (r.exit_code != 0) return -1.0;
        times.push_back(std::strtod(r.output.c_str(), nullptr));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_FeedFetchBesideCurl(benchmark::State& state) {
    LocalHttpsServer& s = server();
    if (!s.start_error().empty()) {
        state.SkipWithError(s.start_error().c_str());
        return;
    }
    const ReleaseSettings settings =
        ReleaseSettingsForTests::make(s.origin(), "https://downloads.example.test", s.ca_file().string());
    for (auto _ : state) {
        const FeedOutcome got = feed::fetch_release("velmora", "0.1.0", ReleasePlatform::LinuxX64, settings);
        if (!got || got->has_value()) {
            state.SkipWithError(got ? "unexpected offer" : got.error().c_str());
            return;
        }
    }
    // The same request: https only, no Accept or User-Agent header, no proxy, no .curlrc.
    const std::string url = feed::request_url("velmora", "0.1.0", ReleasePlatform::LinuxX64, settings);
    const std::vector<std::string> curl{"curl", "-q", "-sS", "--proto", "=https", "--noproxy", "*", "--max-time", "20",
                                        "-H", "Accept:", "-A", "", "--cacert", s.ca_file().string(), "-o", "/dev/null",
                                        url};
    // Whole program runs (start-up included), then curl's own transfer time alone.
    const double peer = velmora::testing::time_command(curl, 15);
    velmora::testing::report_against_peer(state, peer);
    const double transfer = curl_transfer_seconds(curl, 15);
    state.counters["peer_transfer_s"] = transfer;
    state.counters["transfer_ratio"] =
        benchmark::Counter(transfer * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedFetchBesideCurl)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
