#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "src/cff_charset.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::pdf {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inputs on which the rewrite once reported success with a charset that did not read back as
// glyph n = CID n: each must now either read back so, at the glyph count it had, or be refused
// and left byte for byte as it was.
TEST(CffCharsetRewrite, FuzzFindingsReadBackAsIdentityOrAreLeftUnchanged) {
    const fs::path dir = velmora::testing::source_dir() / "cores/font-core/tests/data/cff-charset";
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        const std::vector<std::uint8_t> original = read_bytes(entry.path());
        ASSERT_FALSE(original.empty());
        const auto before = cff_glyph_cids(original);
        std::vector<std::uint8_t> cff = original;
        if (!make_cids_identity(cff)) {
            EXPECT_EQ(cff, original);
            continue;
        }
        if (!before) continue;
        const auto after = cff_glyph_cids(cff);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->size(), before->size());
        for (std::size_t g = 0; g < after->size(); ++g) EXPECT_EQ((*after)[g], g) << "glyph " << g;
    }
    EXPECT_GE(seen, 4u) << "findings missing from " << dir;
}

}  // namespace
}  // namespace velmora::pdf
