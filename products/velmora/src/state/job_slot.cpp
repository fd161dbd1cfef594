/*
 * Holds at most one background job and hands its outcome over when polled. The caller puts a job
 * in with a generation and sequence number, polls until a result appears, and gets the same
 * numbers back to match it to its request.
 */
#include "velmora/app/state/job_slot.hpp"

namespace velmora::app {

std::string_view error_key(JobKind kind) {
    switch (kind) {
        case JobKind::Open: return "error.open";
        case JobKind::Analysis: return "error.transcribe";
        case JobKind::Save:
        case JobKind::Export: return "error.write";
    }
    return "error.open";
}

// The cast relies on the variant's alternatives being listed in the same order as the JobKind
// values; reordering either one alone would mislabel jobs.
std::optional<JobKind> JobSlot::kind() const {
    if (!running_) return std::nullopt;
    return static_cast<JobKind>(running_->index());
}

std::optional<std::pair<std::uint8_t, float>> JobSlot::progress() const {
    if (!running_) return std::nullopt;
    return std::visit([](const auto& job) { return job.handle.progress(); }, *running_);
}

// Other kinds of job are left running. The slot stays occupied after the request until poll()
// collects the outcome.
void JobSlot::cancel_analysis() const {
    if (running_) {
        if (const auto* analysis = std::get_if<Analysis>(&*running_)) analysis->handle.cancel();
    }
}

// A job still in the slot is destroyed before the new one moves in, and poll() never reports its
// result.
void JobSlot::set(Running job, std::uint64_t generation, std::uint64_t sequence) {
    running_.reset();
    running_.emplace(std::move(job));
    if (repaint_) std::visit([this](const auto& j) { j.handle.set_repaint(repaint_); }, *running_);
    generation_ = generation;
    sequence_ = sequence;
}

std::optional<JobSlot::Finished> JobSlot::poll() {
    if (!running_) return std::nullopt;
    Finished finished;
    finished.kind = static_cast<JobKind>(running_->index());
    finished.generation = generation_;
    finished.sequence = sequence_;
    const bool done = std::visit(
        [&](auto& job) {
            using J = std::decay_t<decltype(job)>;
            auto result = job.handle.try_take();
            if (!result) return false;
            finished.cancelled = job.handle.cancel_flag()->is_cancelled();
            if constexpr (requires { job.path; }) finished.path = job.path;
            if constexpr (std::is_same_v<J, Open>) finished.mode = job.mode;
            finished.result = std::move(*result);
            return true;
        },
        *running_);
    if (!done) return std::nullopt;
    // Cleared only after the visit, because the visitor works on a reference into the slot.
    running_.reset();
    return finished;
}

}  // namespace velmora::app
