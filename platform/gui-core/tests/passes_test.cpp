/*
 * Checks frames that run their callback more than once. A callback may ask for its pass to be
 * discarded; the context then runs it again with the next pass index, until a pass does not ask or
 * the limit is reached, and the last pass is presented. The callbacks append to variables outside
 * themselves, so these hold one entry per pass and can be compared afterwards. From them the tests
 * tell what carries over into a repeated pass, such as held buttons and memory, and what does not,
 * such as clicks and the sizing flag.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

// One row of the table: which passes ask to be discarded under which limit, and what the frame
// should report.
struct PassCase {
    const char* what;
    std::uint32_t max_passes;
    std::set<std::uint32_t> discard_in;  // pass indices that ask to discard
    std::uint32_t expected_passes;
    // Counts requests, not repeats: one made in the last allowed pass is still reported although
    // no pass follows it.
    std::size_t expected_reasons;
};

// With a limit of 3 and requests in passes 0, 1 and 2, the first two are repeated, the third is
// presented, and all three reasons are reported.
TEST(Passes, DiscardAndPassLimit) {
    const PassCase cases[] = {
        {"no discard", 3, {}, 1, 0},
        {"discard once", 3, {0}, 2, 1},
        {"discard twice", 3, {0, 1}, 3, 2},
        {"the last pass is presented although it asks", 3, {0, 1, 2}, 3, 3},
        {"a single pass allowed", 1, {0}, 1, 1},
        {"a higher limit", 5, {0, 1, 2, 3}, 5, 4},
    };
    for (const PassCase& c : cases) {
        Harness h(ContextOptions{.max_passes = c.max_passes});
        std::vector<std::uint32_t> indices;
        std::vector<std::uint64_t> cumulative;
        std::vector<bool> will_discard;
        h.frame([](Context&) {});  // cumulative numbers then start at 1
        h.frame([&](Context& ctx) {
            indices.push_back(ctx.pass_index());
            cumulative.push_back(ctx.cumulative_pass());
            if (c.discard_in.contains(ctx.pass_index()))
                ctx.request_discard("reason " + std::to_string(ctx.pass_index()));
            // Read after the request, because it tells whether this pass will really be repeated.
            // With a limit of 1 it stays false even though the pass has asked.
            will_discard.push_back(ctx.will_discard());
            EXPECT_EQ(ctx.more_passes_allowed(), ctx.pass_index() + 1 < c.max_passes) << c.what;
        });
        const FrameOutput& out = h.ctx().output();
        EXPECT_EQ(out.passes, c.expected_passes) << c.what;
        EXPECT_EQ(h.ctx().max_passes(), c.max_passes) << c.what;
        // Must hold before the loop below indexes the recorded vectors.
        ASSERT_EQ(indices.size(), c.expected_passes) << c.what;
        for (std::uint32_t i = 0; i < c.expected_passes; ++i) {
            EXPECT_EQ(indices[i], i) << c.what;
            EXPECT_EQ(cumulative[i], 1u + i) << c.what;
            EXPECT_EQ(will_discard[i], c.discard_in.contains(i) && i + 1 < c.max_passes) << c.what;
        }
        ASSERT_EQ(out.discard_reasons.size(), c.expected_reasons) << c.what;
        for (std::size_t i = 0; i < c.expected_reasons; ++i) {
            EXPECT_EQ(out.discard_reasons[i].reason, "reason " + std::to_string(i)) << c.what;
            EXPECT_EQ(out.discard_reasons[i].pass_index, i) << c.what;
            EXPECT_EQ(out.discard_reasons[i].cumulative_pass, 1u + i) << c.what;
        }
        // Between frames the counter already stands at the number the next pass will get. After
        // three passes numbered 1, 2 and 3 it reads 4.
        EXPECT_EQ(h.ctx().cumulative_pass(), 1u + c.expected_passes) << c.what;
        if (c.expected_reasons > 0) {
            EXPECT_TRUE(h.discarded_with("reason 0")) << c.what;
        }
        h.frame([](Context&) {});
        EXPECT_TRUE(h.no_discard()) << "reasons belong to one frame: " << c.what;
    }
}

TEST(Passes, RepeatedPassHasNoDiscreteEventsButTheSamePointer) {
    Harness h;
    h.frame([](Context&) {});
    // Leaves the pointer at (10, 10), from which the later move to (40, 30) gives a delta of (30,
    // 20).
    h.move_to({10, 10}).frame([](Context&) {});

    struct Seen {
        std::size_t events;
        bool all_motion;
        std::optional<Vec2> position;
        bool down, pressed, clicked;
        Vec2 delta;
        Modifiers modifiers;
    };
    std::vector<Seen> seen;
    // Press, release and press again: the frame holds a complete click and still ends with the
    // button down, so the test can tell events from held state.
    h.hold(Modifiers::with_shift()).move_to({40, 30}).press().release().press().key(Key::A).type("a");
    h.frame([&](Context& ctx) {
        const PointerState& p = ctx.pointer();
        seen.push_back({ctx.input().events().size(), ctx.input().all_events_pointer_motion(), p.latest_position,
                        p.primary_down(), p.was_pressed(PointerButton::Primary), p.primary_clicked(), p.delta,
                        ctx.input().modifiers()});
        // Only the first pass asks; without the condition the passes would repeat up to the limit.
        if (ctx.pass_index() == 0) ctx.request_discard("measure");
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].events, 7u);
    EXPECT_FALSE(seen[0].all_motion);
    EXPECT_TRUE(seen[0].pressed);
    EXPECT_TRUE(seen[0].clicked);
    EXPECT_EQ(seen[0].delta, (Vec2{30, 20}));

    EXPECT_EQ(seen[1].events, 0u);
    // True for an empty event list too, as no event contradicts it.
    EXPECT_TRUE(seen[1].all_motion);
    EXPECT_FALSE(seen[1].pressed);
    EXPECT_FALSE(seen[1].clicked);
    EXPECT_EQ(seen[1].position, seen[0].position);
    EXPECT_EQ(seen[1].down, seen[0].down) << "held buttons stay";
    EXPECT_TRUE(seen[1].down);
    EXPECT_EQ(seen[1].modifiers, seen[0].modifiers);
    EXPECT_EQ(seen[1].delta, (Vec2{0, 0})) << "no movement since the last pass";
}

// Memory written in a discarded pass is kept. That is how a click, which the repeated pass no
// longer sees, can still have its effect in the pass that is presented.
TEST(Passes, ChoiceParkedInADiscardedPassIsSeenInTheNext) {
    Harness h;
    const WidgetId menu = WidgetId::from_key("menu");
    std::vector<std::optional<int>> delivered;
    h.frame([](Context&) {});
    h.click({5, 5}).frame([&](Context& ctx) {
        // The click is only seen in pass 0; the pass is thrown away, so the choice is parked.
        if (ctx.pointer().primary_clicked()) ctx.memory().insert(menu.with("choice"), 2);
        if (ctx.pass_index() == 0) {
            ctx.request_discard("measure the newly hovered menu");
            return;
        }
        delivered.push_back(ctx.memory().take<int>(menu.with("choice")));
    });
    // Pass 0 returns before it appends, so the one entry comes from pass 1.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], 2);
    EXPECT_TRUE(h.discarded_with("measure the newly hovered menu"));
}

TEST(Passes, SizingPassFlagLastsOnePass) {
    Harness h;
    std::vector<bool> flags;
    h.frame([&](Context& ctx) {
        // Read before the flag is set, so pass 0 records false. The second false shows that the
        // flag set in pass 0 is not carried into pass 1.
        flags.push_back(ctx.sizing_pass());
        if (ctx.pass_index() == 0) {
            ctx.set_sizing_pass(true);
            ctx.request_discard("sizing");
        }
    });
    EXPECT_EQ(flags, (std::vector<bool>{false, false}));
}

// Logs each hook in call order. The frame hooks run once per frame, while the pass hooks surround
// every pass and are told at its end whether it was presented.
struct Recording final : ContextExtension {
    std::vector<std::string> log;
    void begin_frame(Context&) override { log.push_back("frame"); }
    void begin_pass(Context& ctx) override { log.push_back("pass " + std::to_string(ctx.pass_index())); }
    void end_pass(Context&, bool presented) override { log.push_back(presented ? "presented" : "discarded"); }
    void end_frame(Context&) override { log.push_back("end"); }
};

TEST(Passes, ExtensionsFollowThePasses) {
    Harness h;
    // The first request creates the extension in the context. It is made before the frame, so the
    // log covers the frame from its start.
    Recording& rec = h.ctx().extension<Recording>();
    EXPECT_EQ(&h.ctx().extension<Recording>(), &rec) << "one instance per context";
    h.frame([](Context& ctx) {
        if (ctx.pass_index() == 0) ctx.request_discard("again");
    });
    EXPECT_EQ(rec.log, (std::vector<std::string>{"frame", "pass 0", "discarded", "pass 1", "presented", "end"}));
}

}  // namespace
}  // namespace velmora::gui
