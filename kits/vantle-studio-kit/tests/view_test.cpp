/*
 * Checks how zoom and scroll select the visible part of a recording, how that window follows a
 * moving time, and when the view counts as being in use. The window is the length divided by the
 * zoom, and scroll is a fraction of what remains: 80 s at zoom 4 shows 20 s, and scroll 0.5 of the
 * other 60 s starts it at 30 s.
 */
#include "velmora/piano_roll/view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace velmora::piano_roll;

TEST(PianoRollView, VisibleRange) {
    PianoRollView view;
    const struct {
        float zoom, scroll;
        double length, start, span, l;
    } cases[] = {
        {1.0f, 0.0f, 60.0, 0.0, 60.0, 60.0},
        {1.0f, 1.0f, 60.0, 0.0, 60.0, 60.0},
        {65536.0f, 0.0f, 60.0, 0.0, 0.1, 60.0},
        {65536.0f, 1.0f, 60.0, 59.9, 0.1, 60.0},
        {1.0e9f, 2.0f, 60.0, 59.9, 0.1, 60.0},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 60.0, 0.0, 60.0, 60.0},
        {4.0f, 0.5f, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.1, 0.1},
        {4.0f, 0.5f, 80.0, 30.0, 20.0, 80.0},
    };
    // The table's limits: a window is at least 0.1 s, scroll stops at 1, and NaN zoom and scroll
    // act as 1 and 0.
    for (const auto& c : cases) {
        view.zoom = c.zoom;
        view.scroll = c.scroll;
        const VisibleRange r = visible_range(view, c.length);
        EXPECT_NEAR(r.start, c.start, 1e-9) << c.zoom << " " << c.scroll;
        EXPECT_NEAR(r.span, c.span, 1e-9);
        EXPECT_EQ(r.length, c.l);
    }
}

TEST(PianoRollView, FollowTime) {
    PianoRollView view;
    view.zoom = 4.0f;
    view.scroll = 0.5f;  // 80 s: window 30..50 s
    follow_time(view, 80.0, 30.0);
    EXPECT_EQ(view.scroll, 0.5f);
    follow_time(view, 80.0, 49.999);
    EXPECT_EQ(view.scroll, 0.5f);
    follow_time(view, 80.0, 50.0);  // start + span is outside
    // The new window starts 3 s, or 15 % of its span, before the time: 47 of 60 s.
    EXPECT_FLOAT_EQ(view.scroll, (50.0f - 3.0f) / 60.0f);
    follow_time(view, 80.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FLOAT_EQ(view.scroll, (50.0f - 3.0f) / 60.0f);
    follow_time(view, 80.0, 1.0);
    EXPECT_EQ(view.scroll, 0.0f);

    // At the default zoom everything is visible, so there is nothing to scroll.
    PianoRollView fits;
    follow_time(fits, 80.0, 200.0);
    EXPECT_EQ(fits.scroll, 0.0f);
}

TEST(PianoRollView, Interacting) {
    PianoRollView view;
    EXPECT_FALSE(is_interacting(view));
    view.marquee_anchor = MarqueeAnchor{1.0, 2.0f, false};
    EXPECT_TRUE(is_interacting(view));
    // Starts afresh so that the velocity drag alone must count.
    view = PianoRollView{};
    view.velocity_drag = VelocityDrag{};
    EXPECT_TRUE(is_interacting(view));
    view = PianoRollView{};
    EXPECT_EQ(view.snap, Snap::Sixteenth);
    EXPECT_EQ(view.tempo, 120.0);
    EXPECT_EQ(view.row_height, 16.0f);
}

}  // namespace
