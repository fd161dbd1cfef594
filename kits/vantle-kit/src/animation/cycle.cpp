/*
 * Turns the input time into a looping phase by remembering when each id's loop began, so a stopped
 * loop starts again from 0.
 */
#include <cmath>

#include "velmora/vantle/animation.hpp"

namespace velmora::vantle::animation {

float cycle(gui::Context& ctx, gui::WidgetId id, float period, bool still, bool running) {
    const gui::WidgetId key = id.with("vantle-cycle");
    if (!running || still || !std::isfinite(period) || !(period > 0.0f)) {
        ctx.memory().remove<double>(key);
        return 0.0f;
    }
    const double now = ctx.time();
    if (!std::isfinite(now)) return 0.0f;
    const double start = ctx.memory().with<double>(
        key,
        [&](double& s) {
            if (s > now) s = now;
            return s;
        },
        now);
    ctx.request_repaint_after(0.016);
    const double p = static_cast<double>(period);
    // With a start of 10, a period of 2 and now at 15, the remainder is 1 and the phase 0.5.
    double r = std::fmod(now - start, p);
    if (r < 0.0) r += p;
    return static_cast<float>(r / p);
}

}  // namespace velmora::vantle::animation
