#include "velmora/app/state/job_slot.hpp"

namespace velmora::app {

std::optional<JobKind> JobSlot::kind() const {
    if (!running_) return std::nullopt;
    return static_cast<JobKind>(running_->index());
}

std::optional<std::pair<std::uint8_t, float>> JobSlot::progress() const {
    if (!running_) return std::nullopt;
    return std::visit([](const auto& job) { return job.handle.progress(); }, *running_);
}

void JobSlot::cancel_analysis() const {
    if (running_) {
        if (const auto* analysis = std::get_if<Analysis>(&*running_)) analysis->handle.cancel();
    }
}

std::optional<JobSlot::Finished> JobSlot::poll() {
    if (!running_) return std::nullopt;
    const JobKind job_kind = static_cast<JobKind>(running_->index());
    std::optional<Finished> finished = std::visit(
        [&](auto& job) -> std::optional<Finished> {
            auto result = job.handle.try_take();
            if (!result) return std::nullopt;
            return Finished{job_kind, std::move(*result)};
        },
        *running_);
    if (finished) running_.reset();
    return finished;
}

}  // namespace velmora::app
