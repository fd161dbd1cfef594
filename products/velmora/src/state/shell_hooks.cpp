#include "velmora/app/state/shell_hooks.hpp"

#include <algorithm>

namespace velmora::app {

std::array<float, 4> ShellHooks::clear_colour() {
    const gui::Color32 c = clear_colour32();
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

gui::Color32 ShellHooks::clear_colour32() { return gui::Color32::from_unmultiplied(12, 12, 12, 180); }

void AppDriver::pass(gui::Context& ctx) {
    if (ctx.pass_index() == 0) {
        app_.logic_step(ctx);
        const double now = ctx.time();
        if (!last_save_s_) {
            last_save_s_ = now;
        } else if (now - *last_save_s_ >= ShellHooks::autosave_interval_s) {
            save(&ctx);
            last_save_s_ = now;
        }
        // An idle window sleeps until asked: it asks for the frame of its next save point.
        ctx.request_repaint_after(std::max(*last_save_s_ + ShellHooks::autosave_interval_s - now, 0.0));
    }
    app_.ui_step(ctx);
}

void AppDriver::exit() { save(nullptr); }

void AppDriver::save(gui::Context* ctx) {
    if (storage_ == nullptr) return;
    app_.save(*storage_);
    // The persisted per-id memory (the language choice among it) goes with them; at exit the
    // shell has written it already.
    if (ctx != nullptr) ctx->memory().save(*storage_);
    ++saves_;
    if (after_save_) after_save_();
}

}  // namespace velmora::app
