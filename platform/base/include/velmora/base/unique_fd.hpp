#pragma once

#include <utility>

// The one owner of an open file descriptor: closed on every path out, moved but never copied.
namespace velmora::base {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // -1 when nothing is held (a failed open gives -1 too).
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives up the descriptor without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held (its close error is not wanted by any caller) and holds `fd`.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

}  // namespace velmora::base
