/*
 * Renames a file to a dated name in the same folder, so its content is kept while its old name
 * becomes free. The rename calls are passed in as a table, and system_rename_calls supplies the
 * real ones.
 */
#include "velmora/base/move_aside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace velmora::base {

namespace {

int rename_noreplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

constexpr RenameCalls system_calls{rename_noreplace, ::rename};

}  // namespace

const RenameCalls& system_rename_calls() { return system_calls; }

std::string unreadable_name(std::string_view name, std::uint64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // For a.json at second 0 this gives a.json.unreadable-19700101T000000Z.
    return std::string(name) + ".unreadable-" + stamp;
}

std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path, std::uint64_t unix_seconds,
                                                     const RenameCalls& calls) {
    const std::string first = unreadable_name(path.filename().string(), unix_seconds);
    for (int n = 0; n < 100; ++n) {
        // The plain stamp is tried first, then the endings -1 to -99; if all are taken the caller
        // gets EEXIST.
        std::filesystem::path aside = path.parent_path() / (n == 0 ? first : first + "-" + std::to_string(n));
        // Two in one second get their own names.
        if (calls.rename_noreplace(path.c_str(), aside.c_str()) == 0) return aside;
        if (errno == EEXIST) continue;
        // EINVAL is how a filesystem without support for the flag answers; other errors, such as a
        // missing source, end the attempt.
        if (errno != EINVAL) return std::unexpected(errno);
        // No RENAME_NOREPLACE here: look first.
        struct stat st {};
        // lstat does not follow links, so even a dangling link counts as a taken name.
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (calls.rename(path.c_str(), aside.c_str()) == 0) return aside;
        return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

}  // namespace velmora::base
