/*
 * Runs one GUI frame at a time and tells the window loop what came of it. GUI memory is loaded
 * from storage at construction and saved when a frame ends in closing; with no storage both are
 * skipped. The waiting functions read the same repaint signal and clock that a frame uses, so the
 * loop can sleep between frames. Apart from that, move_resize_message fills in the message that
 * hands a drag to the window manager.
 */
#include "velmora/window/frame_driver.hpp"

#include <limits>
#include <variant>

namespace velmora::window {

FrameDriver::FrameDriver(gui::Context& ctx, gui::Storage* storage) : ctx_(ctx), storage_(storage) {
    if (storage_ != nullptr) ctx_.memory().load(*storage_);
    // The first frame is always wanted.
    ctx_.request_repaint();
}

FrameActions FrameDriver::run(gui::RawInput input, const gui::Context::Ui& ui) {
    const bool close_requested = input.viewport.close_requested;
    // Taken before the frame runs, so that a repaint requested during it stays pending for the
    // next one.
    ctx_.repaint_signal()->take_due(ctx_.clock().now_seconds());
    const gui::FrameOutput& out = ctx_.run_frame(std::move(input), ui);
    FrameActions actions;
    bool refused = false;
    for (const gui::ViewportCommand& c : out.commands) {
        if (std::holds_alternative<gui::ViewportCommand::CancelClose>(c.command)) {
            refused = true;
        } else if (std::holds_alternative<gui::ViewportCommand::Close>(c.command)) {
            actions.close = true;
        } else {
            actions.commands.push_back(c);
        }
    }
    // CancelClose refuses only the window's own request; a Close command in the same frame still
    // closes.
    if (close_requested && !refused) actions.close = true;
    if (actions.close) save();
    return actions;
}

double FrameDriver::wait_seconds() const {
    return ctx_.repaint_signal()->seconds_until_due(ctx_.clock().now_seconds());
}

bool FrameDriver::repaint_due() const { return ctx_.repaint_signal()->is_due(ctx_.clock().now_seconds()); }

void FrameDriver::save() const {
    if (storage_ != nullptr) ctx_.memory().save(*storage_);
}

MoveResizeMessage move_resize_message(std::optional<gui::ResizeDirection> direction, gui::Vec2 window_origin_root,
                                      gui::Vec2 pointer_in_window) {
    using D = gui::ResizeDirection;
    // 8 is a plain move, kept when there is no direction; the edges and corners run clockwise from
    // 0 at the north-west.
    long code = 8;
    if (direction) {
        switch (*direction) {
            case D::NorthWest: code = 0; break;
            case D::North: code = 1; break;
            case D::NorthEast: code = 2; break;
            case D::East: code = 3; break;
            case D::SouthEast: code = 4; break;
            case D::South: code = 5; break;
            case D::SouthWest: code = 6; break;
            case D::West: code = 7; break;
        }
    }
    MoveResizeMessage m;
    // Root coordinates with the fraction cut off: origin 100 and pointer 20.7 give 120.
    m.data[0] = static_cast<long>(window_origin_root.x + pointer_in_window.x);
    m.data[1] = static_cast<long>(window_origin_root.y + pointer_in_window.y);
    m.data[2] = code;
    m.data[3] = 1;  // Button1
    m.data[4] = 1;  // a normal application
    return m;
}

}  // namespace velmora::window
