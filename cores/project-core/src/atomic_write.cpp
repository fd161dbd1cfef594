#include "velmora/project/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <utility>

namespace velmora::project::atomic_write {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_suffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(6, ' ');
    for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

// Creates `folder/prefix + six random characters + suffix` exclusively; a taken name draws again.
std::expected<std::pair<int, std::filesystem::path>, std::error_code> create_exclusive(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = folder / (std::string(prefix) + random_suffix() + std::string(suffix));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return std::pair{fd, std::move(candidate)};
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> check_target(const std::filesystem::path& target, bool replace) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(last_error());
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
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.temp_.clear();
}

TempSibling& TempSibling::operator=(TempSibling&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        temp_ = std::move(other.temp_);
        target_ = std::move(other.target_);
        other.temp_.clear();
    }
    return *this;
}

TempSibling::~TempSibling() { discard(); }

void TempSibling::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::expected<TempSibling, std::error_code> temp_sibling_path(const std::filesystem::path& target, bool replace) {
    if (auto checked = check_target(target, replace); !checked) return std::unexpected(checked.error());
    if (target.filename().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(folder_of(target), ec);
    if (ec) return std::unexpected(ec);
    auto created = create_exclusive(folder, ".output-", ".part");
    if (!created) return std::unexpected(created.error());
    return TempSibling(created->first, std::move(created->second), folder / target.filename());
}

std::expected<void, std::error_code> commit(TempSibling&& temp) {
    TempSibling owned = std::move(temp);
    if (::fchmod(owned.fd_, default_file_mode()) != 0 || ::fsync(owned.fd_) != 0) return std::unexpected(last_error());
    const int fd = std::exchange(owned.fd_, -1);
    if (::close(fd) != 0) return std::unexpected(last_error());
    if (auto checked = check_target(owned.target_, true); !checked) return std::unexpected(checked.error());
    if (::rename(owned.temp_.c_str(), owned.target_.c_str()) != 0) return std::unexpected(last_error());
    owned.temp_.clear();
    return {};
}

}  // namespace velmora::project::atomic_write

namespace velmora::project::export_file {

std::expected<void, std::string> persist_bytes(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path parent = target.parent_path();
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    auto created = atomic_write::create_exclusive(folder, ".tmp", "");
    if (!created) return std::unexpected(created.error().message());
    int fd = created->first;
    const std::filesystem::path temp = created->second;
    const auto fail = [&](int err) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::error_code(err, std::generic_category()).message());
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, atomic_write::default_file_mode()) != 0 || ::fsync(fd) != 0) return fail(errno);
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string why = std::error_code(errno, std::generic_category()).message();
        ::unlink(temp.c_str());
        return std::unexpected("failed to persist temporary file: " + why);
    }
    return {};
}

}  // namespace velmora::project::export_file
