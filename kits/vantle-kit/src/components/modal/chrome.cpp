/*
 * Turns a dialog's elapsed entrance time into scrim, content, shadow and slide amounts, and
 * separately keeps a start time per key that lasts only while passes follow each other without a
 * gap.
 */
#include <limits>

#include "dialogs/surface/modal_surface.hpp"
#include "velmora/kit/components/modal.hpp"

namespace velmora::kit {

ModalChrome ModalChrome::at(float e) {
    const surface::Entrance a = surface::entrance_at(surface::kModalEntrance, e);
    return {a.scrim_amount, a.content_amount, a.shadow_amount, a.slide_offset};
}

ModalChrome ModalChrome::enter_progress(gui::Context& ctx, gui::WidgetId id, bool present_immediately) {
    if (present_immediately || vantle::theme::current_for_ctx(ctx).reduce_motion) return {};
    return at(surface::entrance_elapsed(ctx, id.with("vantle-modal-enter"), surface::kModalEntrance));
}

namespace modal {

double store_enter_time(gui::Context& ctx, gui::WidgetId key, std::uint64_t pass, double now) {
    const std::optional<EnterRecord> old = ctx.memory().get<EnterRecord>(key);
    double start = now;
    if (old) {
        // Saturates so that the largest pass number does not wrap to 0 and restart the entrance.
        // With last_pass 7, pass 8 keeps the old start, while pass 9 gives 8 < 9 and starts at
        // now.
        const std::uint64_t next =
            old->last_pass == std::numeric_limits<std::uint64_t>::max() ? old->last_pass : old->last_pass + 1;
        // Not shown in the previous pass: the entrance plays again.
        start = next < pass ? now : old->start;
    }
    // Written on each call, because a stale last_pass would look like a gap later.
    ctx.memory().insert(key, EnterRecord{start, pass});
    return start;
}

}  // namespace modal
}  // namespace velmora::kit
