#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/update/release_settings.hpp"

namespace velmora::update {

namespace update_worker {
class Runtime;
}

// Platform rows of the release service, in index order.
enum class ReleasePlatform : std::uint8_t { LinuxX64 = 0, WindowsX64 = 1, MacosUniversal = 2 };

struct PlatformRow {
    std::string_view platform;
    std::string_view arch;
    std::string_view kind;
    std::string_view installer_suffix;
};

const PlatformRow& platform_row(ReleasePlatform platform);

// The row this build updates, fixed at build time.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr ReleasePlatform build_platform = ReleasePlatform::LinuxX64;
#else
#error "no release platform row for this target"
#endif

// The installer record of a release, fields in the service's order.
struct Download {
    std::string version;
    std::string fileName;
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;
    std::string platform;
    std::string arch;
    std::string kind;

    bool operator==(const Download&) const = default;
};

// The service's answer, fields in its order.
struct Reply {
    std::string product;
    std::string currentVersion;
    std::string latestVersion;
    std::string channel;
    bool updateAvailable = false;
    std::optional<Download> download;
};

// No record: up to date. A record: the validated installer of a newer release. The error is
// the text the update dialog shows.
using FeedOutcome = std::expected<std::optional<Download>, std::string>;

inline constexpr std::size_t feed_reply_limit = 131072;
inline constexpr std::string_view feed_too_large_text = "Update information exceeds the size limit.";
inline constexpr std::string_view feed_inconsistent_text =
    "The update service returned inconsistent release information.";

namespace feed {

// Strict reading of the answer body; the error is the reader's own description.
std::expected<Reply, std::string> read_reply(std::string_view body);

// Pure: reads the body and checks it against what was asked and what this build knows.
FeedOutcome validate_reply(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                           std::string_view body, const ReleaseSettings& settings = ReleaseSettings{});

// The feed's address with its query, as sent.
std::string request_url(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                        const ReleaseSettings& settings);

// One GET to the release service on a job's runtime, bounded by the feed's total time-out.
// There is no cancel: it ends by completion, failure or time-out.
FeedOutcome fetch_release(update_worker::Runtime& runtime, std::string_view product_id,
                          std::string_view current_version, ReleasePlatform platform,
                          const ReleaseSettings& settings = ReleaseSettings{});

// The same on a runtime of its own, blocking the calling (worker) thread.
FeedOutcome fetch_release(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                          const ReleaseSettings& settings = ReleaseSettings{});

}  // namespace feed

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+",
// every other byte is %XX.
std::string form_urlencode(std::string_view text);

}  // namespace velmora::update
