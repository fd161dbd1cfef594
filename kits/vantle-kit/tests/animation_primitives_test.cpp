/*
 * Checks the animation helpers against values worked out by hand, at times that the tests set
 * themselves. Most tests go through a context: a body calls a helper with a widget id, the helper
 * keeps its progress in the context's memory under that id, and a later frame continues from
 * there. The order and spacing of the frames are therefore part of each such test. Repaint
 * requests are read from the context's signal and cleared by reading, so a test drains them before
 * the step it wants to judge. The pure functions for one transition step and for the curves are
 * called directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/gui/testing/harness.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
namespace anim = vantle::animation;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A context at a fixed input time: the harness's clock moves only when told.
struct Clocked {
    gui::testing::Harness h;
    gui::WidgetId id = gui::WidgetId::from_key("hover");

    // With no automatic step, the time between two frames is exactly the dt given to at().
    Clocked() { h.frame_step_s = 0.0; }
    // Runs one frame at the clock's time plus `dt` with `body`.
    template <class Body>
    void at(double dt, Body&& body) {
        h.step(dt);
        h.frame([&](gui::Context& ctx) { body(ctx); });
    }
    // Whether anything asked for a repaint since the last call.
    bool repaint_asked() {
        const auto& signal = h.ctx().repaint_signal();
        // A finite deadline means that a repaint was requested. Taking everything due up to
        // infinity clears it, so some tests call this just to discard earlier requests.
        const bool asked = signal->deadline() < kInf;
        signal->take_due(kInf);
        return asked;
    }
};

TEST(Transition, HoverLegTable) {
    Clocked c;
    anim::Motion m;
    const auto hover = [&](float target) {
        return [&, target](gui::Context& ctx) {
            m = anim::transition(ctx, c.id, target, 0.10f, anim::kEaseOutCubic, false, true);
        };
    };
    c.at(0.0, hover(0.0f));
    EXPECT_EQ(m.value, 0.0f);
    EXPECT_FALSE(m.moving);
    c.repaint_asked();
    c.at(0.0, hover(1.0f));  // the leg starts here
    EXPECT_TRUE(m.moving);
    c.at(0.040, hover(1.0f));
    // 40 ms of 100 is 0.4 of the way, and the ease-out cubic gives 1 − 0.6³ = 0.784.
    EXPECT_NEAR(m.value, 0.784f, 1e-6f);
    EXPECT_TRUE(c.repaint_asked());
    c.at(0.060, hover(1.0f));
    EXPECT_EQ(m.value, 1.0f);
    EXPECT_FALSE(m.moving);
    c.repaint_asked();
    // Once the leg has ended, a further frame with the same target must not ask for a repaint, or
    // an idle screen would keep drawing.
    c.at(0.016, hover(1.0f));
    EXPECT_FALSE(c.repaint_asked());
}

TEST(Transition, FirstCallReturnsTheTarget) {
    for (const float target : {0.0f, 0.37f, 5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Clocked c;
        // Starts with values the call must replace, so a result left untouched fails. The NaN
        // target is expected to come back as 0.
        anim::Motion m{-1.0f, true};
        c.at(0.0, [&](gui::Context& ctx) {
            m = anim::transition(ctx, c.id, target, 0.1f, anim::kEaseOutCubic, false, true);
        });
        EXPECT_EQ(m.value, std::isnan(target) ? 0.0f : target);
        EXPECT_FALSE(m.moving);
    }
}

TEST(Transition, ReversalLastsItsShareOfTheDuration) {
    // Linear, so the reversal point is exact: a quarter of the way at 25 ms.
    anim::TransitionState s{10.0, 0.0f, 1.0f, 0.1f, anim::kLinear, true};
    const anim::Motion at_quarter = anim::transition_step(s, 10.025);
    EXPECT_NEAR(at_quarter.value, 0.25f, 1e-6f);
    // The way back covers 0.25 of the range, so with scaling it lasts 0.25 × 0.1 = 0.025 s. The
    // two checks lie just before and just after that.
    const anim::TransitionState back{10.025, at_quarter.value, 0.0f, 0.1f, anim::kLinear, true};
    EXPECT_TRUE(anim::transition_step(back, 10.025 + 0.0249).moving);
    EXPECT_FALSE(anim::transition_step(back, 10.025 + 0.02501).moving);
    // Without scaling the full duration runs.
    const anim::TransitionState bar{0.0, 0.2f, 0.9f, 0.14f, anim::kLinear, false};
    // The distance is 0.7, so scaling would end this leg at 0.098 s; still moving at 0.139 shows
    // that the full 0.14 is used.
    EXPECT_TRUE(anim::transition_step(bar, 0.139).moving);
    EXPECT_FALSE(anim::transition_step(bar, 0.14).moving);
}

TEST(Transition, ContinuesFromWhereItStandsAndSnapsOnBadInput) {
    Clocked c;
    anim::Motion m;
    const auto go = [&](float target, float duration, bool reduce) {
        return [&, target, duration, reduce](gui::Context& ctx) {
            m = anim::transition(ctx, c.id, target, duration, anim::kLinear, reduce, false);
        };
    };
    c.at(0.0, go(0.0f, 0.2f, false));
    c.at(0.0, go(1.0f, 0.2f, false));
    c.at(0.05, go(1.0f, 0.2f, false));
    EXPECT_NEAR(m.value, 0.25f, 1e-5f);
    c.at(0.0, go(0.0f, 0.2f, false));  // reversal: no jump
    EXPECT_NEAR(m.value, 0.25f, 1e-5f);
    EXPECT_TRUE(m.moving);
    // A 1 s pause: the leg has ended.
    c.at(1.0, go(0.0f, 0.2f, false));
    EXPECT_EQ(m.value, 0.0f);
    EXPECT_FALSE(m.moving);
    // Bad durations snap onto the target.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f,
                            std::numeric_limits<float>::infinity()}) {
        // Aims at 0 first so that the bad duration meets a change of target. No time passes
        // between the two calls, so reaching 1 is a snap and not progress.
        c.at(0.0, go(0.0f, 0.2f, false));
        c.at(0.0, go(1.0f, bad, false));
        EXPECT_EQ(m.value, 1.0f) << bad;
        EXPECT_FALSE(m.moving) << bad;
    }
    // A stored start after the current time (the clock went back) snaps too.
    c.h.ctx().memory().insert(c.id.with("vantle-transition"),
                              anim::TransitionState{1e9, 0.0f, 1.0f, 0.2f, anim::kLinear, false});
    c.at(0.0, go(1.0f, 0.2f, false));
    EXPECT_EQ(m.value, 1.0f);
    EXPECT_FALSE(m.moving);
}

TEST(Motion, ReduceMotionAsksForNoRepaint) {
    Clocked c;
    vantle::Theme still = vantle::Theme::light_palette();
    still.reduce_motion = true;
    float toggle = -1.0f, phase = -1.0f;
    anim::Motion m;
    const auto body = [&](bool on) {
        return [&, on](gui::Context& ctx) {
            vantle::theme::apply(still, ctx);
            m = vantle::theme::animate_toggle(still, ctx, c.id, on, 0.1f, anim::kEaseOutCubic);
            toggle = anim::ease_toggle(ctx, c.id, on);
            phase = anim::cycle(ctx, c.id, 1.2f, still.reduce_motion, true);
        };
    };
    c.at(0.0, body(false));
    // Drops whatever the first frame asked for, so that the count covers the six switching frames.
    c.repaint_asked();
    int asked = 0;
    for (int i = 0; i < 6; ++i) {
        c.at(0.016, body(i % 2 == 0));
        asked += c.repaint_asked() ? 1 : 0;
        EXPECT_EQ(m.value, i % 2 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(toggle, i % 2 == 0 ? 1.0f : 0.0f);
        // The cycle is told to run, yet reduced motion holds its phase at 0.
        EXPECT_EQ(phase, 0.0f);
    }
    EXPECT_EQ(asked, 0);
}

TEST(EaseToggle, OneSecondPauseCoversAtMost80ms) {
    Clocked c;
    float v = 0.0f;
    const auto toggle = [&](bool on) { return [&, on](gui::Context& ctx) { v = anim::ease_toggle(ctx, c.id, on); }; };
    c.at(0.0, toggle(false));
    EXPECT_EQ(v, 0.0f);
    c.at(1.0, toggle(true));
    // The pause counts as 0.08 s, and 1.44 is 18 × 0.08, so the value is about 0.763. The way back
    // uses 1.04, which is 13 × 0.08, and leaves about 0.354.
    EXPECT_NEAR(v, 1.0f - std::exp(-1.44f), 1e-5f);
    EXPECT_TRUE(c.repaint_asked());
    for (int i = 0; i < 200; ++i) c.at(0.016, toggle(true));
    EXPECT_EQ(v, 1.0f);
    c.repaint_asked();
    c.at(1.0, toggle(false));
    EXPECT_NEAR(v, std::exp(-1.04f), 1e-5f);
}

TEST(Cycle, PhaseBadPeriodsAndRepaints) {
    Clocked c;
    float phase = -1.0f;
    const auto run = [&](float period, bool running) {
        return [&, period, running](gui::Context& ctx) { phase = anim::cycle(ctx, c.id, period, false, running); };
    };
    c.at(0.0, run(1.2f, true));
    EXPECT_EQ(phase, 0.0f);
    EXPECT_NEAR(c.h.ctx().repaint_signal()->deadline() - c.h.ctx().clock().now_seconds(), 0.016, 1e-6);
    c.repaint_asked();
    c.at(0.3, run(1.2f, true));
    EXPECT_NEAR(phase, 0.25f, 1e-6f);
    c.at(1.2, run(1.2f, true));
    // 1.5 s have passed in total; 1.5 / 1.2 is 1.25, and the whole turn is dropped.
    EXPECT_NEAR(phase, 0.25f, 1e-5f);
    const gui::WidgetId key = c.id.with("vantle-cycle");
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // A good period first stores a start time, so the bad one that follows has something to
        // remove.
        c.at(0.0, run(1.2f, true));
        EXPECT_TRUE(c.h.ctx().memory().contains<double>(key));
        c.repaint_asked();
        c.at(0.1, run(bad, true));
        EXPECT_EQ(phase, 0.0f);
        EXPECT_FALSE(c.h.ctx().memory().contains<double>(key)) << bad;
        EXPECT_FALSE(c.repaint_asked());
    }
    // Stopping removes the start; the next run begins at phase 0.
    c.at(0.0, run(1.2f, true));
    c.at(0.5, run(1.2f, false));
    // Had the start been kept, 1.0 s of the 1.2 would have passed and the phase would be about
    // 0.83.
    c.at(0.5, run(1.2f, true));
    EXPECT_EQ(phase, 0.0f);
}

TEST(EntranceClock, RestartsAfterAMissedFrame) {
    gui::testing::Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("sheet").with("dk-entrance");
    gui::Context& ctx = h.ctx();
    EXPECT_EQ(anim::entrance_start(ctx, id, 10, 1.0), 1.0);
    EXPECT_EQ(anim::entrance_start(ctx, id, 11, 1.1), 1.0);
    EXPECT_EQ(anim::entrance_start(ctx, id, 12, 1.2), 1.0);
    // Frame 13 is missing, so the entrance starts again at 1.4. The next call repeats frame 14, as
    // a second pass would, and keeps that start.
    EXPECT_EQ(anim::entrance_start(ctx, id, 14, 1.4), 1.4);
    EXPECT_EQ(anim::entrance_start(ctx, id, 14, 1.5), 1.4);
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(anim::entrance_start(ctx, id, top, 2.0), 2.0);
    EXPECT_EQ(anim::entrance_start(ctx, id, top, 2.1), 2.0);  // saturating: still consecutive
}

TEST(Ease, Curves) {
    EXPECT_EQ(anim::ease(anim::kLinear, 0.3f), 0.3f);
    EXPECT_NEAR(anim::ease(anim::kEaseOutCubic, 0.4f), 0.784f, 1e-6f);
    // 3 × 0.25² − 2 × 0.25³ = 0.1875 − 0.03125 = 0.15625. An unknown curve number, such as 9
    // below, falls back to this curve.
    EXPECT_NEAR(anim::ease(anim::kSmoothstep, 0.25f), 0.15625f, 1e-7f);
    EXPECT_EQ(anim::ease(9, 0.25f), anim::ease(anim::kSmoothstep, 0.25f));
    EXPECT_EQ(anim::ease(anim::kLinear, 2.0f), 1.0f);
    // A finite input past the end is held at 1, but infinity and NaN give 0.
    EXPECT_EQ(anim::ease(anim::kLinear, std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(anim::ease(anim::kEaseOutCubic, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
