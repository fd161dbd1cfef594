#pragma once

// File steps the preferences store and the installer download share.

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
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

// A new ".tmp" + six random letters and digits in `folder`, created exclusively for writing.
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp(const std::filesystem::path& folder);

}  // namespace velmora::update::files
