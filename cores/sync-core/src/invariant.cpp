#include "velmora/sync/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::sync::detail {

void stop_broken(const char* what) noexcept {
    std::fputs("velmora: broken invariant: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace velmora::sync::detail
