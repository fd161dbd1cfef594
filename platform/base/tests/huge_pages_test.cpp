#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/base/huge_pages.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::base {
namespace {

// A fresh private mapping, unmapped at the end of the test.
struct Mapping {
    std::size_t bytes;
    unsigned char* data;
    explicit Mapping(std::size_t n)
        : bytes(n),
          data(static_cast<unsigned char*>(::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~Mapping() { ::munmap(data, bytes); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    std::size_t resident_pages() const {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> in((bytes + page - 1) / page);
        if (::mincore(data, bytes, in.data()) != 0) return 0;
        std::size_t n = 0;
        for (const unsigned char v : in) n += v & 1;
        return n;
    }
};

TEST(PopulateForWrite, FaultsInFreshPagesAndKeepsWhatIsWritten) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    Mapping m(64 * page);
    ASSERT_NE(m.data, MAP_FAILED);
    for (std::size_t i = 0; i < 8 * page; ++i) m.data[i] = static_cast<unsigned char>(i * 7 + 1);
    // From inside the first page to inside the last: only the whole pages between are touched.
    if (!populate_for_write(m.data + 3, m.bytes - 6)) VELMORA_SKIP_NOT_AVAILABLE("this kernel cannot fault pages in ahead");
    EXPECT_EQ(m.resident_pages(), 64u - 1u) << "all but the partial last page";
    for (std::size_t i = 0; i < 8 * page; ++i) ASSERT_EQ(m.data[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    for (std::size_t i = 8 * page; i < m.bytes; ++i) ASSERT_EQ(m.data[i], 0) << i;
    // Less than a whole page asks nothing.
    EXPECT_TRUE(populate_for_write(m.data + 1, page - 2));
}

}  // namespace
}  // namespace velmora::base
