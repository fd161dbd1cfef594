/*
 * Replaces a file's content so that readers of the target name see the old bytes or the new ones,
 * not a mixture. A caller first gets a fresh temporary file from create_exclusive, then hands its
 * descriptor and path to write_atomically, which writes, syncs, closes and renames it over the
 * target. The temporary must lie on the target's filesystem, because rename does not cross
 * filesystems.
 */
#include "velmora/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::base {

const FileCalls& system_file_calls() {
    static const FileCalls calls{&::write, &::fsync, &::rename};
    return calls;
}

std::string random_name_part() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;  // the name stays valid; O_EXCL guards a clash
    }
    std::string s(6, 'a');
    // The alphabet has 62 characters once its terminator is left out, so a byte of 63 gives 63 %
    // 62 = 1, the letter b.
    for (std::size_t i = 0; i < 6; ++i) s[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    return s;
}

bool is_temporary_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The exact length is tested first, so prefix and suffix cannot overlap in a short name; the 6
    // must match the length random_name_part draws.
    if (name.size() != prefix.size() + 6 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    for (const char c : name.substr(prefix.size(), 6)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

std::expected<std::pair<UniqueFd, std::filesystem::path>, int> create_exclusive(const std::filesystem::path& folder,
                                                                                std::string_view prefix,
                                                                                std::string_view suffix, mode_t mode,
                                                                                std::string (*draw)()) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = folder / (std::string(prefix) + draw() + std::string(suffix));
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.valid()) return std::pair{std::move(fd), std::move(candidate)};
        // Only a name that is already taken is worth another draw; other errors, such as a missing
        // folder, would repeat.
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

std::expected<void, int> write_all(int fd, std::string_view bytes, const FileCalls& calls) {
    std::size_t done = 0;
    // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next call offers
    // the 6 from offset 4. Empty input makes no call.
    while (done < bytes.size()) {
        const ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, ReplaceError> write_atomically(int fd, const std::filesystem::path& temp,
                                                   const std::filesystem::path& target, std::string_view bytes,
                                                   const ReplaceOptions& options) {
    const FileCalls& calls = options.calls != nullptr ? *options.calls : system_file_calls();
    // Callers pass errno as an argument, so it is read before close and unlink can change it.
    const auto fail = [&](ReplaceStep step, int error) -> std::expected<void, ReplaceError> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(ReplaceError{step, error});
    };
    if (auto written = write_all(fd, bytes, calls); !written) return fail(ReplaceStep::Write, written.error());
    if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail(ReplaceStep::Mode, errno);
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (calls.fsync(fd) != 0) return fail(ReplaceStep::Sync, errno);
    const int closing = fd;
    // Cleared before the close, so that fail does not close the same number a second time.
    fd = -1;
    if (::close(closing) != 0) return fail(ReplaceStep::Close, errno);
    if (calls.rename(temp.c_str(), target.c_str()) != 0) return fail(ReplaceStep::Rename, errno);
    if (!options.sync_folder) return {};
    const std::filesystem::path parent = target.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here the target already holds the new bytes and the temporary name is gone, so errors
    // return directly instead of through fail.
    if (folder < 0) return std::unexpected(ReplaceError{ReplaceStep::OpenFolder, errno});
    const int synced = calls.fsync(folder);
    const int error = errno;
    ::close(folder);
    if (synced != 0) return std::unexpected(ReplaceError{ReplaceStep::SyncFolder, error});
    return {};
}

}  // namespace velmora::base
