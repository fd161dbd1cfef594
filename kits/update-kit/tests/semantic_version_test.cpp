/*
 * Checks version parsing and ordering against two tables. The first pairs texts with whether they
 * parse, followed by a look at the parts of one parsed version; the second is a ladder whose
 * neighbours are parsed and compared in both directions. The order of the ladder's entries is
 * itself the expectation, so a new entry must go exactly where it ranks.
 */
#include <gtest/gtest.h>

#include "velmora/update/semantic_version.hpp"

namespace velmora::update {
namespace {

// Core numbers must fit 64 bits: 18446744073709551615 is the largest that parses, and one more is
// refused. Leading zeros are refused in the core and in numeric pre-release parts such as 01, but
// allowed in build metadata such as 007.
TEST(SemanticVersionParse, AcceptsTheStandardsGrammarOnly) {
    struct Case {
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {"0.1.0", true},
        {"1.2.3-beta.1", true},
        {"1.2.3+7", true},
        {"1.2.3-rc.1+build.007", true},
        {"1.0.0-x-y-z.--", true},
        {"18446744073709551615.0.0", true},
        {"v1.2.3", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2.3-01", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-a..b", false},
        {"1.2.3 ", false},
        {" 1.2.3", false},
        {"1.2.3-é", false},
        {"18446744073709551616.0.0", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.parses) << c.text;
    const auto v = parse_semantic_version("1.2.3-rc.1+build.007");
    ASSERT_TRUE(v);
    // The parts come back without their - and + separators, and the build text keeps its zeros.
    EXPECT_EQ(v->core_text(), "1.2.3");
    EXPECT_EQ(v->pre_release, "rc.1");
    EXPECT_EQ(v->build, "build.007");
}

// Numeric parts compare as numbers, so beta.2 ranks below beta.11, and they rank below words. The
// standard ignores build metadata for precedence; here it breaks ties, with 1.0.0 below 1.0.0+1
// and +10 below +a.
TEST(SemanticVersionOrder, FollowsTheStandardThenBuildMetadata) {
    // Each version ranks strictly above the one before it.
    const char* ascending[] = {
        "0.9.9",          "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11",  "1.0.0-rc.1",   "1.0.0",         "1.0.0+1",          "1.0.0+2",    "1.0.0+10",
        "1.0.0+a",        "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0",
    };
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        const auto lo = parse_semantic_version(ascending[i - 1]);
        const auto hi = parse_semantic_version(ascending[i]);
        ASSERT_TRUE(lo && hi) << ascending[i];
        EXPECT_EQ(compare(*lo, *hi), std::strong_ordering::less) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_EQ(compare(*hi, *lo), std::strong_ordering::greater) << ascending[i] << " > " << ascending[i - 1];
        EXPECT_EQ(compare(*hi, *hi), std::strong_ordering::equal) << ascending[i];
    }
}

}  // namespace
}  // namespace velmora::update
