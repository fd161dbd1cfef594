#include "velmora/base/unique_fd.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "velmora/base/system_error.hpp"

namespace velmora::base {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceOnEveryWayOut) {
    int seen = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        seen = fd.get();
        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), seen);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), seen);
        EXPECT_TRUE(is_open(seen));
    }
    EXPECT_FALSE(is_open(seen));

    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int replaced = first.get();
    first.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The new descriptor is opened before the old one closes, so the numbers differ.
    EXPECT_NE(first.get(), replaced);
    EXPECT_FALSE(is_open(replaced));
    const int kept = first.release();
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

TEST(UniqueFd, AFailedOpenHoldsNothing) {
    UniqueFd fd(::open("/nonexistent/velmora", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.get(), -1);
}

TEST(SystemErrorText, IsStrerrorsText) {
    for (const int error : {ENOENT, EACCES, ENOSPC, EINTR, 0, 9999}) {
        // strerror's text for an unknown code lives only until the thread's next strerror call,
        // which system_error_text makes: copy it first.
        const std::string expected = std::strerror(error);
        EXPECT_EQ(system_error_text(error), expected) << error;
    }
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
}

TEST(LastSystemError, IsTheFailedCallsErrnoWithItsText) {
    ASSERT_LT(::open("/nonexistent/velmora", O_RDONLY | O_CLOEXEC), 0);
    const std::error_code error = last_system_error();
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.message(), system_error_text(ENOENT));
    // The words are the ones an errno code of the system category gives.
    EXPECT_EQ(error.message(), std::error_code(ENOENT, std::system_category()).message());
}

}  // namespace
}  // namespace velmora::base
