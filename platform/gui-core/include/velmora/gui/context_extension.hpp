#pragma once

namespace velmora::gui {

class Context;

// Per-frame state another part of the GUI keeps inside the context (the painter's shape
// recording, focus, layers). The context creates one on first use and tells it when each
// pass starts and ends; only the last pass of a frame is presented.
class ContextExtension {
public:
    virtual ~ContextExtension() = default;
    virtual void begin_frame(Context&) {}
    virtual void begin_pass(Context&) {}
    // `presented` is true for the pass whose output the frame shows.
    virtual void end_pass(Context&, bool /*presented*/) {}
    virtual void end_frame(Context&) {}
};

}  // namespace velmora::gui
