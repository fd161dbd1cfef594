/*
 * Pins the 64-bit values that widget ids get from keys and parents, then checks that inputs
 * differing in kind, order or depth give different ids. A derivation starts at the root, at none
 * or from a key, and each with() builds on the id it is called on. The first test compares exact
 * values, the second only how ids relate.
 */
#include <gtest/gtest.h>

#include <set>

#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {
namespace {

// Persisted memory is keyed by these values: they must never change between builds.
TEST(WidgetId, DerivationsArePinned) {
    struct Case {
        const char* what;
        WidgetId id;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"root", WidgetId::root(), 0x56454c4d4f524121ULL},
        {"empty key", WidgetId::from_key(""), 0xf6649075afcd2013ULL},
        {"persisted key", WidgetId::from_key("vantle.language.selection"), 0x0463a09e65d6e6f6ULL},
        {"string then integer", WidgetId::from_key("menu").with(3), 0xafa503773c94c8f9ULL},
        {"pair", WidgetId::from_key("grid").with(7, 9), 0xc12a19e9db1ee590ULL},
        {"integer key", WidgetId::from_key(std::uint64_t{42}), 0x4c51fd0dcd1e2d67ULL},
        {"child of none", WidgetId::none().with("a"), 0xed6cdfc21f5fcb83ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id.value(), c.expected) << c.what;
}

TEST(WidgetId, DerivationsAreNeverNoneAndDifferByKind) {
    const WidgetId root = WidgetId::root();
    EXPECT_TRUE(WidgetId::none().is_none());
    EXPECT_NE(root.with("7"), root.with(std::uint64_t{7}));
    EXPECT_NE(root.with(std::uint64_t{7}), root.with(7, 0));
    EXPECT_NE(root.with(7, 1), root.with(1, 7));
    EXPECT_NE(root.with("a"), root.with("a").with("a"));
    EXPECT_NE(WidgetId::none().with("a"), root.with("a"));
    // The explicit length keeps the NUL in the key.
    EXPECT_NE(root.with(std::string_view("a\0", 2)), root.with("a"));
    // As 64 bits, -1 has every bit set, so both calls pass the same integer.
    EXPECT_EQ(root.with(-1), root.with(std::uint64_t{0xffffffffffffffffULL}));

    // Many siblings: no collisions, none is 0.
    std::set<std::uint64_t> seen;
    for (std::uint64_t i = 0; i < 20000; ++i) {
        for (const WidgetId id : {root.with(i), root.with(std::to_string(i)), root.with(i, i + 1)}) {
            EXPECT_FALSE(id.is_none());
            seen.insert(id.value());
        }
    }
    // 20000 rounds of three ids; one repeated value would leave the set smaller.
    EXPECT_EQ(seen.size(), 60000u);
}

}  // namespace
}  // namespace velmora::gui
