#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/gui/clock.hpp"

namespace velmora::gui {

// The earliest time a repaint is wanted, shared between the GUI, background threads and
// the shell. Requests are callable from any thread; a request that makes the deadline
// earlier calls the shell's wake callback so that a sleeping shell loop runs again.
class RepaintSignal {
public:
    explicit RepaintSignal(std::shared_ptr<const Clock> clock);

    void request();
    void request_after(double seconds);

    // The shell's wake-up (for example posting an event to its own loop). It is called on
    // the requesting thread and must not block; it may itself request a repaint.
    void set_wake(std::function<void()> wake);

    // The earliest requested time on the clock, +inf when nothing is requested.
    double deadline() const { return deadline_s_.load(std::memory_order_acquire); }
    bool is_due(double now_s) const { return deadline() <= now_s; }
    // Clears a request that is due and says whether there was one; the shell calls this
    // right before it runs a frame. A later request is kept.
    bool take_due(double now_s);
    // Seconds the shell may sleep from `now_s` (0 when due, +inf when nothing is requested).
    double seconds_until_due(double now_s) const;

private:
    void lower_deadline(double at_s);

    std::shared_ptr<const Clock> clock_;
    std::atomic<double> deadline_s_;
    std::recursive_mutex wake_mutex_;
    std::function<void()> wake_;
};

}  // namespace velmora::gui
