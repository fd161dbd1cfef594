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

void stop_fixed(const char* text) noexcept {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

void stop_index_out_of_bounds(std::size_t length, std::size_t index) noexcept {
    std::fprintf(stderr, "index out of bounds: the len is %zu but the index is %zu\n", length, index);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora::sync::detail
