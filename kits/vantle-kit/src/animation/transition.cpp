/*
 * Moves a drawn value toward its target over time, with one stored leg per id. Each call to
 * transition first replaces the leg if its inputs changed, then evaluates it through
 * transition_step and asks for a repaint while it moves. animate_toggle sends a 0 or 1 target down
 * the same path.
 */
#include <algorithm>
#include <cmath>

#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::vantle {
namespace animation {

namespace {

// Times at or above this round to 1 in single precision.
constexpr double kAlmostOne = 0.9999999701976776;

TransitionState at_rest(double now, float target, float duration, Easing easing, bool scale_by_distance) {
    return {now, target, target, duration, easing, scale_by_distance};
}

}  // namespace

Motion transition_step(const TransitionState& s, double now) {
    float d = s.duration;
    // A leg from 0.4 back to 0 with a duration of 0.2 s lasts 0.08 s.
    if (s.scale_by_distance) d = s.duration * std::min(std::fabs(s.to - s.from), 1.0f);
    // Leaving here on a zero duration also keeps the division below from dividing by zero.
    if (s.from == s.to || d == 0.0f) return {s.to, false};
    const double t = std::clamp((now - s.start_time) / static_cast<double>(d), 0.0, 1.0);
    if (t >= kAlmostOne) return {s.to, false};
    const float e = ease(s.easing, static_cast<float>(t));
    return {s.to * e + s.from * (1.0f - e), true};
}

Motion transition(gui::Context& ctx, gui::WidgetId id, float target, float duration, Easing easing,
                  bool reduce_motion, bool scale_by_distance) {
    // A NaN target would never equal the stored one, so the leg would restart on every call.
    if (!std::isfinite(target)) target = 0.0f;
    duration = std::isfinite(duration) ? std::max(duration, 0.0f) : 0.0f;
    const double now = std::isfinite(ctx.time()) ? ctx.time() : 0.0;
    const TransitionState resting = at_rest(now, target, duration, easing, scale_by_distance);
    const Motion m = ctx.memory().with<TransitionState>(
        id.with("vantle-transition"),
        [&](TransitionState& s) {
            if (duration == 0.0f || reduce_motion || s.start_time > now) {
                s = resting;
            } else if (!(s.to == target && s.duration == duration && s.easing == easing &&
                         s.scale_by_distance == scale_by_distance)) {
                // The new leg starts from the value the old one has reached, so a target that
                // changes midway causes no jump.
                s = {now, transition_step(s, now).value, target, duration, easing, scale_by_distance};
            }
            return transition_step(s, now);
        },
        resting);
    if (m.moving) ctx.request_repaint();
    return m;
}

}  // namespace animation

namespace theme {

animation::Motion animate_toggle(const Theme& t, gui::Context& ctx, gui::WidgetId id, bool on, float duration,
                                 animation::Easing easing) {
    return animation::transition(ctx, id, on ? 1.0f : 0.0f, duration, easing, t.reduce_motion, true);
}

}  // namespace theme
}  // namespace velmora::vantle
