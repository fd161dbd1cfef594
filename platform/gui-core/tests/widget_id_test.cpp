#include <gtest/gtest.h>

#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {
namespace {

TEST(WidgetId, DerivationsAreNeverNoneAndDifferByKind) {
    const WidgetId root = WidgetId::root();
    EXPECT_FALSE(root.is_none());
    EXPECT_NE(root.with("7"), root.with(std::uint64_t{7}));
    EXPECT_NE(root.with(std::uint64_t{7}), root.with(7, 0));
    EXPECT_NE(root.with(7, 1), root.with(1, 7));
    EXPECT_EQ(root.with("a"), WidgetId::from_key("a"));
    EXPECT_NE(root.with("a"), root.with("a").with("a"));
    EXPECT_NE(WidgetId::none().with("a"), root.with("a"));
}

}  // namespace
}  // namespace velmora::gui
