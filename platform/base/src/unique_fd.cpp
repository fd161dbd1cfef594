/*
 * Closes the descriptor held, if there is one, before taking over another.
 */
#include "velmora/base/unique_fd.hpp"

#include <unistd.h>

namespace velmora::base {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace velmora::base
