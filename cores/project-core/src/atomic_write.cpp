#include "velmora/project/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <utility>

#include "velmora/base/atomic_file.hpp"
#include "velmora/base/follow_links.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"

namespace velmora::project::atomic_write {
namespace {

constexpr std::string_view part_prefix = ".output-";
constexpr std::string_view part_suffix = ".part";

// Whether `fd` is still the file that `path` names (a sweep may have removed it).
bool still_named(int fd, const std::filesystem::path& path) {
    struct stat open_file {}, named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_ino == named.st_ino &&
           open_file.st_dev == named.st_dev;
}

// Creates `folder/prefix + six random characters + suffix` exclusively; a taken name draws again.
// With `lock`, the file is held under an exclusive lock for as long as it stays open, which
// tells a sweep that its writer is alive.
std::expected<std::pair<base::UniqueFd, std::filesystem::path>, std::error_code> create_exclusive(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix, bool lock = false) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto created = base::create_exclusive(folder, prefix, suffix, 0600);
        if (!created) return std::unexpected(std::error_code(created.error(), std::generic_category()));
        auto& [fd, path] = *created;
        if (!lock || (::flock(fd.get(), LOCK_EX) == 0 && still_named(fd.get(), path))) return std::move(*created);
        // A sweep took the file away between its creation and the lock; the file closes here.
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> check_target(const std::filesystem::path& target, bool replace) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(base::last_system_error());
    }
    if (!replace) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::size_t remove_unheld(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                          bool folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const uid_t me = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!base::is_temporary_name(entry->d_name, prefix, suffix)) continue;
        const std::filesystem::path path = folder / entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) continue;
        if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        const base::UniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folders ? O_DIRECTORY : 0)));
        if (!fd.valid()) continue;
        // A running writer holds its lock; the lock of one that died went with it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), path)) {
            std::error_code ec;
            if (folders ? std::filesystem::remove_all(path, ec) > 0 && !ec : ::unlink(path.c_str()) == 0) ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

std::size_t remove_stale_parts(const std::filesystem::path& folder) {
    return remove_unheld(folder, part_prefix, part_suffix, /*folders=*/false);
}

base::UniqueFd lock_new(const std::filesystem::path& path, bool folder) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (!fd.valid()) return fd;
    if (::flock(fd.get(), LOCK_EX) == 0 && still_named(fd.get(), path)) return fd;
    return {};
}

unsigned default_file_mode() {
    // The umask is read from procfs: setting it to read it back would race with other threads.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) return 0666u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 0644;
}

TempSibling::TempSibling(TempSibling&& other) noexcept
    : fd_(std::move(other.fd_)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.temp_.clear();
}

TempSibling& TempSibling::operator=(TempSibling&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        temp_ = std::move(other.temp_);
        target_ = std::move(other.target_);
        other.temp_.clear();
    }
    return *this;
}

TempSibling::~TempSibling() { discard(); }

void TempSibling::discard() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::expected<TempSibling, std::error_code> temp_sibling_path(const std::filesystem::path& target, bool replace) {
    if (auto checked = check_target(target, replace); !checked) return std::unexpected(checked.error());
    if (target.filename().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(folder_of(target), ec);
    if (ec) return std::unexpected(ec);
    // A target that is a symbolic link stays one: the file it leads to is replaced.
    auto followed = base::follow_links(folder / target.filename());
    if (!followed) return std::unexpected(std::error_code(followed.error(), std::generic_category()));
    const std::filesystem::path written_folder = folder_of(*followed);
    remove_stale_parts(written_folder);
    auto created = create_exclusive(written_folder, part_prefix, part_suffix, /*lock=*/true);
    if (!created) return std::unexpected(created.error());
    return TempSibling(std::move(created->first), std::move(created->second), *followed);
}

std::expected<void, std::error_code> commit(TempSibling&& temp) {
    TempSibling owned = std::move(temp);
    if (auto checked = check_target(owned.target_, true); !checked) return std::unexpected(checked.error());
    // The lock belongs to the open file, not to one descriptor: a second one keeps it until the
    // rename is done, so that no sweep takes the finished file first.
    base::UniqueFd held(::fcntl(owned.fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) return std::unexpected(base::last_system_error());
    const base::ReplaceOptions options{.mode = static_cast<mode_t>(default_file_mode())};
    const auto replaced = base::write_atomically(owned.fd_.release(), owned.temp_, owned.target_, {}, options);
    owned.temp_.clear();  // renamed, or removed by the failed replacement
    // A folder whose entry cannot be flushed leaves the commit done: the target is replaced.
    if (!replaced && replaced.error().step < base::ReplaceStep::OpenFolder) {
        return std::unexpected(std::error_code(replaced.error().error, std::generic_category()));
    }
    // The last descriptor's close reports a write the file system could not finish.
    if (::close(held.release()) != 0) return std::unexpected(base::last_system_error());
    return {};
}

}  // namespace velmora::project::atomic_write

namespace velmora::project::export_file {

std::expected<void, std::string> persist_bytes(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path parent = target.parent_path();
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    auto created = atomic_write::create_exclusive(folder, ".tmp", "");
    if (!created) return std::unexpected(created.error().message());
    const base::ReplaceOptions options{.mode = static_cast<mode_t>(atomic_write::default_file_mode()),
                                       .sync_folder = false};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto replaced = base::write_atomically(created->first.release(), created->second, target, text, options);
    if (replaced) return {};
    const std::string why = base::system_error_text(replaced.error().error);
    if (replaced.error().step == base::ReplaceStep::Rename) return std::unexpected("failed to persist temporary file: " + why);
    return std::unexpected(why);
}

}  // namespace velmora::project::export_file
