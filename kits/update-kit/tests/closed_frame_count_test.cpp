// A closed dialog with no check due: per frame one delayed repaint for the due time, no
// immediate repaint and no heap allocation.
#include "dialog_fakes.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::update {
namespace {

TEST(ClosedDialogFrame, OneDelayedRepaintAndNoAllocation) {
    auto clock = std::make_shared<gui::testing::FakeClock>(100.0);
    gui::Context ctx(gui::ContextOptions{.clock = clock});
    int wakes = 0;
    ctx.repaint_signal()->set_wake([&] { ++wakes; });
    DialogFakes fakes;
    fakes.start = StartPrefs{Prefs{true, fakes.now - 400, std::nullopt}};
    const UpdateServices s = fakes.services();
    UpdateDialog::update(ctx, "velmora", "0.1.0", s);
    fakes.run_jobs();  // the load
    std::uint64_t allocations = 0;
    for (int frame = 0; frame < 50; ++frame) {
        // Clear what the previous frame asked for.
        clock->set(1e9);
        ctx.repaint_signal()->take_due(1e9);
        const double now = 100.0 + frame;
        clock->set(now);
        wakes = 0;
        testing::AllocationCounter counter;
        UpdateDialog::update(ctx, "velmora", "0.1.0", s);
        allocations += counter.allocations();
        EXPECT_EQ(wakes, 1) << frame;
        EXPECT_EQ(ctx.repaint_signal()->deadline(), now + 86000.0) << frame;
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(fakes.calls.empty());
    EXPECT_TRUE(fakes.jobs.empty());
}

}  // namespace
}  // namespace velmora::update
