#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/kit/components/modal.hpp"

namespace velmora::kit {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float ease_out_cubic(float t) { return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t); }

constexpr float kSettle = 0.22f;

}  // namespace

ModalChrome ModalChrome::at(float e) {
    ModalChrome c;
    c.scrim_amount = ease_out_cubic(clamp01(e / 0.17f));
    c.content_amount = ease_out_cubic(clamp01(e / 0.13f));
    const float x = 8.0f * clamp01(e / kSettle);
    // 1 − 9e^−8: the curve's value at x = 8, so the amount is 1 exactly at the settle time.
    c.shadow_amount = clamp01((1.0f - (1.0f + x) * std::exp(-x)) / 0.99698085f);
    c.slide_offset = (1.0f - c.shadow_amount) * 12.0f;
    return c;
}

ModalChrome ModalChrome::enter_progress(gui::Context& ctx, gui::WidgetId id, bool present_immediately) {
    if (present_immediately || vantle::theme::current_for_ctx(ctx).reduce_motion) return {};
    double now = ctx.input().time();
    if (!std::isfinite(now) || now < 0.0) now = 0.0;
    const double start = modal::store_enter_time(ctx, id.with("vantle-modal-enter"), ctx.cumulative_pass(), now);
    const auto e = static_cast<float>(std::max(now - start, 0.0));
    if (e < kSettle) ctx.request_repaint();
    return at(e);
}

namespace modal {

double store_enter_time(gui::Context& ctx, gui::WidgetId key, std::uint64_t pass, double now) {
    const std::optional<EnterRecord> old = ctx.memory().get<EnterRecord>(key);
    double start = now;
    if (old) {
        const std::uint64_t next =
            old->last_pass == std::numeric_limits<std::uint64_t>::max() ? old->last_pass : old->last_pass + 1;
        // Not shown in the previous pass: the entrance plays again.
        start = next < pass ? now : old->start;
    }
    ctx.memory().insert(key, EnterRecord{start, pass});
    return start;
}

}  // namespace modal
}  // namespace velmora::kit
