#pragma once

// File steps the preferences store and the installer download share.

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::update::files {

// The operating system's description of an errno value.
std::string system_text(int err);

// An open descriptor, closed on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A new ".tmp" + six random letters and digits in `folder`, created exclusively for writing
// with `mode` (less the umask).
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp(const std::filesystem::path& folder,
                                                                             mode_t mode = 0666);

// The file calls of an atomic replacement, passed in so that tests can make each one fail.
struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

const FileCalls& system_file_calls();

// Writes all of `bytes`, carrying on after short writes and interruptions.
std::expected<void, std::string> write_all(const FileCalls& calls, int fd, std::string_view bytes);

}  // namespace velmora::update::files
