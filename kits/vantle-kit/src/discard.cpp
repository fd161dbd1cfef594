#include "velmora/kit/discard.hpp"

#include <cstdint>

namespace velmora::kit {

namespace {

// The frame and the size of the last discard asked for under a key.
struct LastDiscard {
    std::uint64_t frame = 0;
    gui::Vec2 size;
};

}  // namespace

bool bounded_discard(gui::Context& ctx, gui::WidgetId key, std::string_view reason, gui::Vec2 size) {
    for (const gui::DiscardRequest& asked : ctx.discard_reasons())
        if (asked.reason == reason) return false;
    const gui::WidgetId slot = key.with("vantle-discard");
    const std::uint64_t frame = ctx.frame_number();
    if (const std::optional<LastDiscard> last = ctx.memory().get<LastDiscard>(slot);
        last && last->frame + 1 == frame && last->size == size)
        return false;
    ctx.memory().insert(slot, LastDiscard{frame, size});
    ctx.request_discard(reason);
    return true;
}

}  // namespace velmora::kit
