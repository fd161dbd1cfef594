/*
 * Asks the release service for the newest stable version of a product and accepts the answer only
 * when it agrees with the request and with itself. fetch_release gathers the body of request_url
 * up to a size limit and hands it to validate_reply, which parses it, compares the two versions
 * and passes an offer on to download_matches. The expected file name and address are rebuilt here
 * from the platform row, so those in the reply are only compared. The outcome is a download, an
 * empty optional when nothing newer exists, or an error text.
 */
#include "velmora/update/release_feed.hpp"

#include <algorithm>

#include "velmora/base/json_record.hpp"
#include "velmora/update/https_client.hpp"
#include "velmora/update/semantic_version.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

// platform_row indexes this table with the enum value, so the rows must keep the order of
// ReleasePlatform. The last column ends the installer's file name.
constexpr std::array<PlatformRow, 3> rows{{
    {"linux-x64", "x86_64", "appimage", "linux-x64.AppImage"},
    {"windows-x64", "x86_64", "nsis", "windows-x64-setup.exe"},
    {"macos-universal", "universal", "dmg", "macos-universal.dmg"},
}};

namespace json = base::json;
using json::FieldKind;
using json::FieldShape;
using json::RecordShape;

// to_download reads the values by position, so a field added or moved here must be added or moved
// there too.
constexpr FieldShape download_fields[] = {
    {"version", FieldKind::Text, true},  {"fileName", FieldKind::Text, true}, {"size", FieldKind::Count, true},
    {"sha256", FieldKind::Text, true},   {"url", FieldKind::Text, true},      {"platform", FieldKind::Text, true},
    {"arch", FieldKind::Text, true},     {"kind", FieldKind::Text, true},
};
constexpr RecordShape download_shape{download_fields, 8};

// Read by position in read_reply. The download may be null; when it is a record, its own fields
// follow download_shape.
constexpr FieldShape reply_fields[] = {
    {"product", FieldKind::Text, true},
    {"currentVersion", FieldKind::Text, true},
    {"latestVersion", FieldKind::Text, true},
    {"channel", FieldKind::Text, true},
    {"updateAvailable", FieldKind::Boolean, true},
    {"download", FieldKind::NullableRecord, false, &download_shape},
};
constexpr RecordShape reply_shape{reply_fields, 6};

// Moves the string out, so each value can be taken only once. std::get throws on another type,
// which makes the field's kind in the shape a precondition.
std::string take_text(json::FieldValue& v) { return std::move(std::get<std::string>(v)); }

Download to_download(json::RecordValue& r) {
    auto& v = r.values;
    return Download{take_text(v[0]), take_text(v[1]), std::get<std::uint64_t>(v[2]), take_text(v[3]),
                    take_text(v[4]), take_text(v[5]),  take_text(v[6]),                 take_text(v[7])};
}

// Keeps slashes, dots and percent signs out of the name and addresses that download_matches builds
// from the id. An empty id fails.
bool valid_product_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// 64 hex digits spell the 32 bytes of a SHA-256 digest; capital letters are refused.
bool lower_hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// 4 GiB, itself still accepted: 4294967296 bytes pass, one more does not.
constexpr std::uint64_t largest_installer = std::uint64_t{1} << 32;

// Needs reply.download to be set and `latest` to be parsed from reply.latestVersion;
// validate_reply sees to both before the call.
bool download_matches(std::string_view product_id, const SemanticVersion& latest, const Reply& reply,
                      ReleasePlatform platform, const ReleaseSettings& settings) {
    const Download& d = *reply.download;
    const PlatformRow& row = platform_row(platform);
    const std::string core = latest.core_text();
    // Product "demo" at 1.4.0 on the Linux row gives "demo-1.4.0-linux-x64.AppImage".
    const std::string name = std::string(product_id) + "-" + core + "-" + std::string(row.installer_suffix);
    const std::string& origin = settings.download_origin();
    const std::string address = origin + "/downloads/" + std::string(product_id) + "/" + name;
    // Only the Linux row knows the second form, which carries the version and digest.
    const bool repair_form = platform == ReleasePlatform::LinuxX64 &&
                             d.url == origin + "/repairs/" + std::string(product_id) + "/" + core + "/" + d.sha256 +
                                          "/" + name;
    // Addresses are compared whole, so another host, an added query or a different file name
    // fails. The digest test comes last but covers both address forms, including the one that has
    // d.sha256 inside it.
    return reply.updateAvailable && d.version == reply.latestVersion && d.fileName == name &&
           (d.url == address || repair_form) && d.platform == row.platform && d.kind == row.kind &&
           d.arch == row.arch && d.size >= 1 && d.size <= largest_installer && lower_hex_digest(d.sha256);
}

}  // namespace

const PlatformRow& platform_row(ReleasePlatform platform) { return rows[static_cast<std::size_t>(platform)]; }

// Encodes byte by byte, so a character of several UTF-8 bytes becomes several escapes. "1.2.0+b 7"
// turns into "1.2.0%2Bb+7": the plus is escaped because a bare one stands for a space.
std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed; a negative value shifted right would index outside `hex`.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace feed {

// Checks the form of the reply only; whether its values make sense is left to validate_reply.
std::expected<Reply, std::string> read_reply(std::string_view body) {
    auto read = json::read_record(body, reply_shape);
    if (!read) return std::unexpected(std::move(read.error()));
    auto& v = read->values;
    Reply reply{take_text(v[0]), take_text(v[1]), take_text(v[2]), take_text(v[3]), std::get<bool>(v[4]), {}};
    // get_if gives null when the value holds no record, and `download` then stays empty.
    if (auto* nested = std::get_if<std::unique_ptr<json::RecordValue>>(&v[5])) reply.download = to_download(**nested);
    return reply;
}

FeedOutcome validate_reply(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                           std::string_view body, const ReleaseSettings& settings) {
    // Each refusal gives the same text, so a caller cannot tell which check failed.
    const auto inconsistent = [] { return FeedOutcome(std::unexpect, feed_inconsistent_text); };
    auto reply = read_reply(body);
    if (!reply) return inconsistent();
    const auto latest = parse_semantic_version(reply->latestVersion);
    const auto current = parse_semantic_version(current_version);
    // The service must echo the product and the running version exactly as sent. Without
    // pre-release and build parts, the core text used in the file name stands for the whole latest
    // version.
    if (!latest || !current || !valid_product_id(product_id) || reply->product != product_id ||
        reply->channel != "stable" || reply->currentVersion != current_version || !latest->pre_release.empty() ||
        !latest->build.empty()) {
        return inconsistent();
    }
    // With 2.0.0 running and 1.9.0 or 2.0.0 as the latest there is nothing to install, so a reply
    // that still offers something contradicts itself.
    if (compare(*latest, *current) <= 0) {
        if (reply->updateAvailable || reply->download) return inconsistent();
        return std::optional<Download>{};
    }
    // The test for a missing download must come first, because download_matches dereferences it.
    if (!reply->download || !download_matches(product_id, *latest, *reply, platform, settings)) return inconsistent();
    return std::optional<Download>(std::move(*reply->download));
}

// Platform and arch come from the same row that the reply is later checked against. The version is
// encoded because its build part may start with a plus.
std::string request_url(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                        const ReleaseSettings& settings) {
    const PlatformRow& row = platform_row(platform);
    return settings.release_origin() + "/api/products/" + std::string(product_id) + "/updates/latest" +
           "?currentVersion=" + form_urlencode(current_version) + "&platform=" + form_urlencode(row.platform) +
           "&arch=" + form_urlencode(row.arch) + "&channel=stable";
}

FeedOutcome fetch_release(update_worker::Runtime& runtime, std::string_view product_id,
                          std::string_view current_version, ReleasePlatform platform,
                          const ReleaseSettings& settings) {
    auto client = release::build_client(settings);
    if (!client) return std::unexpected(std::move(client.error()));
    // Grows with the chunks; never reserved ahead.
    std::string body;
    const auto sink = [&body](std::string_view chunk) {
        // Tested before appending, so the body never grows past the limit; a reply of exactly
        // feed_reply_limit bytes still passes.
        if (body.size() + chunk.size() > feed_reply_limit) return false;
        body.append(chunk);
        return true;
    };
    auto status = client->get(runtime, request_url(product_id, current_version, platform, settings),
                              TransferLimits{.total = settings.timeouts().feed_total}, sink);
    if (!status) {
        // A transfer ended by the sink has its own text, as the only cause for that here is the
        // size limit.
        if (status.error().stopped_by_sink) return std::unexpected(std::string(feed_too_large_text));
        return std::unexpected(std::move(status.error().text));
    }
    return validate_reply(product_id, current_version, platform, body, settings);
}

// Runs the other overload to its end on a runtime made for this one call, blocking the calling
// thread; the arguments can therefore be captured by reference.
FeedOutcome fetch_release(std::string_view product_id, std::string_view current_version, ReleasePlatform platform,
                          const ReleaseSettings& settings) {
    auto runtime = update_worker::build_runtime();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return update_worker::block_on(*runtime, [&](update_worker::Runtime& r) {
        return fetch_release(r, product_id, current_version, platform, settings);
    });
}

}  // namespace feed

}  // namespace velmora::update
