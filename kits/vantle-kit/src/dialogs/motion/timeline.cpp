/*
 * Keeps small animation clocks per widget in the context's memory: ease_toggle fades a value
 * between 0 and 1, and entrance_start remembers when an unbroken run of frames began.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::vantle::animation {

float ease_toggle(gui::Context& ctx, gui::WidgetId id, bool on) {
    const float target = on ? 1.0f : 0.0f;
    if (theme::current_for_ctx(ctx).reduce_motion) return target;
    const double t = ctx.time();
    const double now = std::isfinite(t) && t >= 0.0 ? t : 0.0;
    const float value = ctx.memory().with<ToggleState>(
        id.with("dk-hover"),
        [&](ToggleState& s) {
            // A long pause counts as 0.08 s at most, and a clock that went back counts as no time.
            const auto dt = static_cast<float>(std::clamp(now - s.time, 0.0, 0.08));
            const float k = on ? 18.0f : 13.0f;
            s.value = s.value + (target - s.value) * (1.0f - std::exp(-k * dt));
            if (std::fabs(target - s.value) < 0.004f) s.value = target;
            s.time = now;
            return s.value;
        },
        ToggleState{now, target});
    if (std::fabs(target - value) >= 0.004f) ctx.request_repaint();
    return value;
}

double entrance_start(gui::Context& ctx, gui::WidgetId id, std::uint64_t frame, double now) {
    // Held as an optional so that "no record yet" is read and written in the same hold.
    return ctx.memory().with<std::optional<EntranceClock>>(
        id,
        [&](std::optional<EntranceClock>& c) {
            // After frame 10, a call in frame 10 or 11 keeps the start, while frame 13 begins
            // again at now. The maximum is tested so that adding 1 cannot wrap to 0.
            const bool consecutive = c && frame <= (c->frame == std::numeric_limits<std::uint64_t>::max()
                                                        ? c->frame
                                                        : c->frame + 1);
            const double start = consecutive ? c->start : now;
            c = EntranceClock{start, frame};
            return start;
        },
        std::nullopt);
}

}  // namespace velmora::vantle::animation
