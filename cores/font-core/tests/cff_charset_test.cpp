#include <algorithm>
#include <cstdint>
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

// A CID-keyed font of three glyphs whose Top DICT ends with an FDSelect offset of 64 written as
// "1c 00 40 0c 25". The charset is the format 1 range "01 1c 00 40" (CIDs 0x1c00 on): either the
// bytes of the Top DICT from its "01" (a Notice operator with no operand) on, or a copy of them
// after the glyph programs.
struct SmallCidFont {
    std::vector<std::uint8_t> bytes;
    std::size_t fd_select_operand = 0;  // where "1c 00 40" of the FDSelect offset lies
};

SmallCidFont small_cid_font(bool charset_inside_top_dict) {
    constexpr std::uint8_t top_dict_begin = 15, planted = top_dict_begin + 13, char_strings = 38;
    const std::uint8_t charset = charset_inside_top_dict ? planted : 48;
    std::vector<std::uint8_t> cff{
        1, 0, 4, 1,                                 // header
        0, 1, 1, 1, 2, 'A',                         // Name INDEX
        0, 1, 1, 1, 20,                             // Top DICT INDEX of one 19-byte DICT
        0x8b, 0x8b, 0x8b, 12, 30,                   // ROS
        28, 0, charset, 15,                         // charset
        28, 0, char_strings, 17,                    // CharStrings
        1, 28, 0, 64, 12, 37,                       // Notice; FDSelect 64
        0, 0,                                       // String INDEX
        0, 0,                                       // Global Subr INDEX
        0, 3, 1, 1, 2, 3, 4, 14, 14, 14,            // CharStrings INDEX: three endchar programs
    };
    if (!charset_inside_top_dict) cff.insert(cff.end(), {1, 28, 0, 64});
    return {cff, planted + 1u};
}

// The rewrite writes the charset in place, so a charset that lies over the Top DICT would rewrite
// the DICT too: here it would turn the FDSelect offset into "00 01 01" and still read back as
// glyph n = CID n. It is refused; the same charset where it belongs is rewritten.
TEST(CffCharsetRewrite, RewritesACharsetOnlyWhereItOverlapsNoOtherStructure) {
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "charset inside the Top DICT" : "charset after the glyph programs");
        const SmallCidFont font = small_cid_font(inside);
        const auto before = cff_glyph_cids(font.bytes);
        ASSERT_TRUE(before);
        EXPECT_EQ(*before, (std::vector<std::uint16_t>{0, 0x1c00, 0x1c01}));

        std::vector<std::uint8_t> cff = font.bytes;
        EXPECT_EQ(make_cids_identity(cff), !inside);
        if (inside) {
            EXPECT_EQ(cff, font.bytes);
            continue;
        }
        EXPECT_EQ(cff_glyph_cids(cff), (std::vector<std::uint16_t>{0, 1, 2}));
        ASSERT_EQ(cff.size(), font.bytes.size());
        EXPECT_TRUE(std::equal(cff.begin(), cff.end() - 4, font.bytes.begin())) << "only the charset changes";
        EXPECT_EQ(cff[font.fd_select_operand], 28);
        EXPECT_EQ(cff[font.fd_select_operand + 2], 64);
    }
}

}  // namespace
}  // namespace velmora::pdf
