#include <gtest/gtest.h>

#include "velmora/gui/context.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::gui {
namespace {

// A frame of 1000 widgets that read their memory and report accessibility nodes, as a warm
// steady frame: after the first frames nothing may touch the heap.
void thousand_widgets(Context& ctx) {
    const WidgetId panel = WidgetId::from_key("panel");
    AccessTree& tree = ctx.accessibility();
    tree.push_parent(panel);
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const WidgetId id = panel.with(i);
        const float hover = ctx.memory().get_or_default<float>(id, 0.0f);
        ctx.memory().insert(id, hover * 0.5f);
        AccessNode& node = tree.add(id, AccessRole::Button, "A button label longer than small-string");
        node.rect = Rect{{0, static_cast<float>(i) * 20.0f}, {100, static_cast<float>(i) * 20.0f + 18.0f}};
    }
    tree.pop_parent();
}

TEST(SteadyFrame, NoAllocationOnceWarm) {
    Context ctx;
    const Context::Ui ui = thousand_widgets;
    for (int i = 0; i < 3; ++i) ctx.run_frame({}, ui);
    velmora::testing::AllocationCounter counter;
    for (int i = 0; i < 10; ++i) ctx.run_frame({}, ui);
    EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
}  // namespace velmora::gui
