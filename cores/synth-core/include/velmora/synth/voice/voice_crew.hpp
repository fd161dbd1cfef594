#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Helper threads that share one render call's independent items (the sounding voices of a
// sub-block) with the thread that renders. A round hands out its items one at a time to whoever
// asks first, the rendering thread included, and ends once every item is done; which thread ran
// an item changes nothing but the time. Between rounds the helpers sleep on an atomic after a
// brief spin, and a round wakes no more of them than it has items for. Nothing allocates, locks
// or waits on a lock after `start`.
namespace velmora::synth {

class VoiceCrew {
public:
    // One item of a round: `item` is 0..items-1 of the round's count. Runs on any crew thread.
    using Task = void (*)(void* context, std::size_t item) noexcept;
    // Starts `body` on a thread of its own and returns true, or returns false without running it.
    using StartThread = std::function<bool(std::move_only_function<void()>)>;

    // Starts up to `helpers` helper threads through `start` (at most `most_helpers`); the crew
    // keeps those that started, possibly none. Null when its state cannot be allocated. Cold.
    static constexpr std::size_t most_helpers = 15;
    static std::unique_ptr<VoiceCrew> start(std::size_t helpers, const StartThread& start);

    VoiceCrew(const VoiceCrew&) = delete;
    VoiceCrew& operator=(const VoiceCrew&) = delete;
    // Sends the helpers away and waits until every one has left the crew's rounds.
    ~VoiceCrew();

    std::size_t helpers() const noexcept { return helpers_; }

    // Runs `task(context, i)` for every i below `items` (at most 2^20) on this thread and the
    // helpers, and returns once all have run; what the tasks wrote is then visible here. One
    // rendering thread calls it, one round at a time.
    void run(Task task, void* context, std::size_t items) noexcept;

    struct State;

private:
    explicit VoiceCrew(std::shared_ptr<State> state, std::size_t helpers) noexcept;
    std::shared_ptr<State> state_;
    std::size_t helpers_ = 0;
};

}  // namespace velmora::synth
