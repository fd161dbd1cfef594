/*
 * Resolves a path whose last component may be a chain of symbolic links, one link per round, until
 * it names something that is not a link or does not exist.
 */
#include "velmora/base/follow_links.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora::base {

std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing file is a result, not an error: a dangling link yields the name it points
            // to.
            if (errno == ENOENT) return path;
            return std::unexpected(errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        // A completely filled buffer may mean a cut-off target, so it counts as too long.
        if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(target);
        // A relative target starts from the link's own folder: /srv/a pointing to b becomes
        // /srv/b.
        path = next.is_absolute() ? next : (path.parent_path() / next).lexically_normal();
    }
    return std::unexpected(ELOOP);
}

}  // namespace velmora::base
