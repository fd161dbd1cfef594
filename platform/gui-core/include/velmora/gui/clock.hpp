#pragma once

#include <memory>

namespace velmora::gui {

// Seconds since an arbitrary origin; monotonic. Thread-safe: repaint requests read it
// from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now_seconds() const = 0;
};

// The process's steady clock.
std::shared_ptr<const Clock> steady_clock();

}  // namespace velmora::gui
