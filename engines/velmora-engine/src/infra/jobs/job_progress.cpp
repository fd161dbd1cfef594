#include <cmath>

#include "velmora/engine/job.hpp"

namespace velmora::engine {

void JobProgress::set(std::uint8_t stage, float fraction) {
    // NaN would compare unequal on every call and ask for a repaint each time.
    if (std::isnan(fraction) || fraction < 0.0f) {
        fraction = 0.0f;
    } else if (fraction > 1.0f) {
        fraction = 1.0f;
    }
    {
        std::lock_guard lock(mutex_);
        if (stage == stage_ && fraction == fraction_) {
            return;
        }
        stage_ = stage;
        fraction_ = fraction;
    }
    request_repaint();
}

std::pair<std::uint8_t, float> JobProgress::get() const {
    std::lock_guard lock(mutex_);
    return {stage_, fraction_};
}

void JobProgress::request_repaint() const {
    std::shared_ptr<const Repaint> repaint;
    {
        std::lock_guard lock(mutex_);
        repaint = repaint_;
    }
    if (repaint && *repaint) {
        (*repaint)();
    }
}

void JobProgress::set_repaint(Repaint repaint) {
    auto installed = std::make_shared<const Repaint>(std::move(repaint));
    {
        std::lock_guard lock(mutex_);
        installed.swap(repaint_);
    }
    installed.reset();  // the earlier request is released outside the lock
    request_repaint();
}

}  // namespace velmora::engine
