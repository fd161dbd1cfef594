/*
 * Keeps a single repaint deadline that requests pull earlier and take_due clears once it has
 * passed. The deadline is an atomic changed by compare-exchange, so threads may request and take
 * at once; the mutex guards the wake callback. Infinity means nothing is pending, minus infinity
 * means due now.
 */
#include "velmora/gui/repaint.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace velmora::gui {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

class SteadyClock final : public Clock {
public:
    double now_seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<const Clock> steady_clock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

RepaintSignal::RepaintSignal(std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : steady_clock()), deadline_s_(kNever) {}

void RepaintSignal::request() { lower_deadline(-kNever); }

void RepaintSignal::request_after(double seconds) {
    if (std::isnan(seconds)) return;
    lower_deadline(clock_->now_seconds() + std::max(seconds, 0.0));
}

void RepaintSignal::set_wake(std::function<void()> wake) {
    std::lock_guard lock(wake_mutex_);
    wake_ = std::move(wake);
}

void RepaintSignal::lower_deadline(double at_s) {
    double current = deadline_s_.load(std::memory_order_acquire);
    // Only a move to an earlier time wakes: with 5.0 pending, 7.0 changes nothing and 3.0 calls
    // wake_. A failed exchange reloads current, so the comparison is made afresh.
    while (at_s < current) {
        if (deadline_s_.compare_exchange_weak(current, at_s, std::memory_order_acq_rel)) {
            std::lock_guard lock(wake_mutex_);
            if (wake_) wake_();
            return;
        }
    }
}

bool RepaintSignal::take_due(double now_s) {
    double current = deadline_s_.load(std::memory_order_acquire);
    while (current <= now_s) {
        // Swapping in kNever lets just one of several callers take a given deadline.
        if (deadline_s_.compare_exchange_weak(current, kNever, std::memory_order_acq_rel)) return true;
    }
    return false;
}

double RepaintSignal::seconds_until_due(double now_s) const {
    const double d = deadline();
    return d <= now_s ? 0.0 : d - now_s;
}

}  // namespace velmora::gui
