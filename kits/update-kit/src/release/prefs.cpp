#include "velmora/update/prefs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "release/file_ops.hpp"
#include "release/prefs_store.hpp"
#include "velmora/base/json_record.hpp"
#include "velmora/base/move_aside.hpp"
#include "velmora/update/install.hpp"
#include "velmora/update/semantic_version.hpp"

namespace velmora::update {
namespace {

using files::create_temp;
using files::write_all;
using files::Fd;
using files::system_text;

// A base folder from an XDG variable, else from HOME; relative values are ignored as the
// XDG rules ask.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* home_relative) {
    const auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
    if (const char* xdg = std::getenv(variable); absolute(xdg)) return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); absolute(home)) return std::filesystem::path(home) / home_relative;
    return std::nullopt;
}

namespace json = base::json;
using json::FieldKind;
using json::FieldShape;
using json::RecordShape;

constexpr FieldShape prefs_fields[] = {
    {"automatic", FieldKind::Boolean, true},
    {"last_check", FieldKind::Count, true},
    {"pending", FieldKind::NullableText, false},
};
constexpr RecordShape prefs_shape{prefs_fields, 2};

std::expected<Prefs, std::string> parse_prefs(std::string_view text) {
    auto read = json::read_record(text, prefs_shape);
    if (!read) return std::unexpected(std::move(read.error()));
    auto& v = read->values;
    Prefs prefs{std::get<bool>(v[0]), std::get<std::uint64_t>(v[1]), std::nullopt};
    if (auto* s = std::get_if<std::string>(&v[2])) prefs.pending = std::move(*s);
    return prefs;
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Replaces `path` with `text` through a temporary sibling; the sibling never outlives a failure.
std::expected<void, std::string> replace_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                                              std::string_view text, const prefs::FileCalls& calls) {
    auto created = create_temp(folder);
    if (!created) return std::unexpected(std::move(created.error()));
    auto replaced = files::replace_with_temp(created->first, created->second, path, text, calls);
    // The rename lasts a crash only once the folder itself is on disk; a folder that cannot be
    // flushed (EINVAL) is no failure.
    if (!replaced && !(replaced.error().step == base::ReplaceStep::SyncFolder && replaced.error().error == EINVAL)) {
        return std::unexpected(std::move(replaced.error().text));
    }
    return {};
}

}  // namespace

namespace prefs {

std::expected<std::filesystem::path, std::string> settings_path(std::string_view product_id) {
    const auto base = base_folder("XDG_CONFIG_HOME", ".config");
    if (!base) return std::unexpected(std::string(no_config_dir_text));
    return *base / "corvel-software" / product_id / "updates.json";
}

std::expected<Prefs, PrefsReadError> read_file(const std::filesystem::path& path) {
    const auto damaged = [](std::string text) { return std::unexpected(PrefsReadError{std::move(text), true}); };
    const auto failed = [](int err) { return std::unexpected(PrefsReadError{system_text(err), false}); };
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Prefs{};
        if (errno == ELOOP) return damaged(system_text(errno));
        return failed(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return damaged("the settings file is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > prefs_file_limit) return damaged("the settings file exceeds 1 MiB");
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            // A file that grows while it is read is held to the same limit.
            if (text.size() > prefs_file_limit) return damaged("the settings file exceeds 1 MiB");
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return failed(errno);
        }
    }
    auto parsed = parse_prefs(text);
    if (!parsed) return damaged(std::move(parsed.error()));
    return *parsed;
}

std::expected<Prefs, std::string> read(const std::filesystem::path& path) {
    auto got = read_file(path);
    if (!got) return std::unexpected(std::move(got.error().text));
    return *got;
}

std::string serialise(const Prefs& prefs) {
    std::string out = "{\"automatic\":";
    out += prefs.automatic ? "true" : "false";
    out += ",\"last_check\":" + std::to_string(prefs.last_check) + ",\"pending\":";
    if (prefs.pending) append_json_string(out, *prefs.pending);
    else out += "null";
    out += '}';
    return out;
}

// Where a change writes: the file itself, or the regular file a link names (the link stays).
std::filesystem::path write_target(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec)) return path;
    return target;
}

namespace {

// "updates.lock" in `folder`, taken waiting. A descriptor of its own per call: flock then
// keeps threads of one process apart too.
std::expected<Fd, std::string> take_lock(const std::filesystem::path& folder) {
    Fd lock(::open((folder / "updates.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0) return std::unexpected(system_text(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    return lock;
}

}  // namespace

std::optional<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path, std::uint64_t (*now)()) {
    auto lock = take_lock(path.parent_path());
    if (!lock) return std::nullopt;
    // Another start may have moved it first, or written a good file since.
    const auto prefs = read_file(path);
    if (prefs || !prefs.error().damaged) return std::nullopt;
    auto moved = base::move_aside(path, now());
    if (!moved) return std::nullopt;
    return std::move(*moved);
}

std::expected<Prefs, std::string> modify_locked(const std::filesystem::path& path,
                                                const std::function<void(Prefs&)>& change, const FileCalls& calls,
                                                std::uint64_t (*now)()) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string(invalid_settings_dir_text));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    auto lock = take_lock(folder);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto prefs = read_file(path);
    if (!prefs && !prefs.error().damaged) return std::unexpected(std::move(prefs.error().text));
    if (!prefs) {
        // Kept for the user under its own name before anything is written over it; the lock
        // keeps two movers apart where the file system cannot rename without replacing.
        if (auto moved = base::move_aside(path, now()); !moved) return std::unexpected(system_text(moved.error()));
        prefs = Prefs{};
    }
    change(*prefs);
    const std::string text = serialise(*prefs);
    // Never write what the reader would refuse (a pending text that is not UTF-8): every
    // later call would fail on it.
    if (auto back = parse_prefs(text); !back) return std::unexpected(std::move(back.error()));
    const std::filesystem::path target = write_target(path);
    if (auto replaced = replace_file(target.parent_path(), target, text, calls); !replaced) {
        return std::unexpected(std::move(replaced.error()));
    }
    return *prefs;
}

bool apply_check(Prefs& prefs, bool automatic_only, std::uint64_t now) {
    constexpr std::uint64_t day_s = 86400;
    if (automatic_only) {
        if (!prefs.automatic) return false;
        if (now >= prefs.last_check && now - prefs.last_check < day_s) return false;
    }
    prefs.last_check = now;
    return true;
}

bool apply_settle(Prefs& prefs, const std::optional<std::string>& pending_seen) {
    if (!pending_seen || prefs.pending != pending_seen) return false;
    prefs.pending.reset();
    return true;
}

namespace {

// What a start reads before any lock is taken.
struct StartRead {
    Prefs prefs;
    std::optional<std::string> to_settle;  // a pending version the running one has reached
    std::optional<std::string> incomplete_reason;
    std::optional<std::filesystem::path> set_aside;
};

std::expected<StartRead, std::string> read_at_start(std::string_view product_id, std::string_view running_version) {
    const auto path = settings_path(product_id);
    if (!path) return std::unexpected(path.error());
    auto prefs = read_file(*path);
    // A damaged file starts with the defaults, kept under its own name for the user, who is
    // told once; where it cannot be moved, the first change tries again.
    if (!prefs && prefs.error().damaged) return StartRead{Prefs{}, std::nullopt, std::nullopt, set_aside_damaged(*path)};
    if (!prefs) return std::unexpected(std::move(prefs.error().text));
    if (!prefs->pending) return StartRead{std::move(*prefs), std::nullopt};
    const auto pending = parse_semantic_version(*prefs->pending);
    const auto running = parse_semantic_version(running_version);
    if (!pending || !running || compare(*running, *pending) < 0) {
        std::optional<std::string> reason;
        const auto status = install::read_status(path->parent_path() / install::status_file_name);
        if (status && !status->replaced && status->version == *prefs->pending) reason = install::failure_reason(*status);
        return StartRead{std::move(*prefs), std::nullopt, std::move(reason)};
    }
    std::optional<std::string> seen = prefs->pending;
    return StartRead{std::move(*prefs), std::move(seen)};
}

std::expected<StartPrefs, std::string> settle_at_start(std::string_view product_id, const std::string& seen) {
    const auto path = settings_path(product_id);
    if (!path) return std::unexpected(path.error());
    const std::optional<std::string> pending_seen = seen;
    bool settled = false;
    auto written = modify_locked(*path, [&](Prefs& p) { settled = apply_settle(p, pending_seen); });
    if (!written) return std::unexpected(std::move(written.error()));
    // The launcher's record has served its installation.
    if (settled) ::unlink((path->parent_path() / install::status_file_name).c_str());
    return StartPrefs{std::move(*written), settled ? pending_seen : std::nullopt};
}

}  // namespace

std::expected<StartPrefs, std::string> load_at_start(std::string_view product_id, std::string_view running_version) {
    auto start = read_at_start(product_id, running_version);
    if (!start) return std::unexpected(std::move(start.error()));
    if (!start->to_settle) {
        return StartPrefs{std::move(start->prefs), std::nullopt, std::move(start->incomplete_reason),
                          std::move(start->set_aside)};
    }
    return settle_at_start(product_id, *start->to_settle);
}

namespace {

std::expected<Prefs, std::string> change_for(std::string_view product_id, const std::function<void(Prefs&)>& change) {
    const auto path = settings_path(product_id);
    if (!path) return std::unexpected(path.error());
    return modify_locked(*path, change);
}

}  // namespace

std::expected<Prefs, std::string> set_automatic(std::string_view product_id, bool automatic) {
    return change_for(product_id, [automatic](Prefs& p) { p.automatic = automatic; });
}

std::expected<CheckDecision, std::string> record_check(std::string_view product_id, bool automatic_only) {
    bool go_on = false;
    // The clock is read under the lock, on the record just re-read.
    auto written = change_for(product_id, [&](Prefs& p) { go_on = apply_check(p, automatic_only, unix_now()); });
    if (!written) return std::unexpected(std::move(written.error()));
    return CheckDecision{std::move(*written), go_on};
}

std::expected<Prefs, std::string> set_pending(std::string_view product_id, std::string_view version) {
    return change_for(product_id, [version](Prefs& p) { p.pending = std::string(version); });
}

std::expected<Prefs, std::string> clear_pending(std::string_view product_id, std::string_view version) {
    return change_for(product_id, [version](Prefs& p) {
        if (p.pending && *p.pending == version) p.pending.reset();
    });
}

std::uint64_t unix_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace prefs

namespace download {

std::expected<std::filesystem::path, std::string> update_folder(std::string_view product_id) {
    const auto base = base_folder("XDG_CACHE_HOME", ".cache");
    if (!base) return std::unexpected(std::string(no_cache_dir_text));
    return *base / "corvel-software" / product_id / "updates";
}

}  // namespace download

}  // namespace velmora::update
