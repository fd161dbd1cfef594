#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "velmora/device/player.hpp"
#include "velmora/engine/job.hpp"

namespace velmora::app {

// What the observer reads of its player: the snapshot, none once the player's shared block
// is gone, and the output stream's error text.
struct ObservedPlayer {
    std::function<std::optional<device::TransportSnapshot>()> snapshot;
    std::function<std::optional<std::string>()> output_error;
    std::shared_ptr<const std::atomic<bool>> playing;
};

// Wakes the window while a player sounds: one thread per player, ticking every 20 ms while
// the playing flag is set and blocking while it is clear, asking for a repaint only when the
// frame or a state flag changed. Ends when the player drops it.
class AudioObserver final : public device::PlayerObserver {
public:
    static constexpr std::chrono::milliseconds tick{20};

    struct Counts {
        std::uint64_t timed_waits = 0;    // waits of one tick while playing
        std::uint64_t blocking_waits = 0; // waits without limit while stopped
        std::uint64_t repaints = 0;
    };

    // The thread starts at once; the system's error when it cannot.
    static std::expected<std::unique_ptr<AudioObserver>, std::error_code> start(ObservedPlayer player,
                                                                               engine::Repaint repaint);
    ~AudioObserver() override;

    void wake() override;
    Counts counts() const;
    bool running() const { return !ended_.load(std::memory_order_acquire); }

private:
    AudioObserver(ObservedPlayer player, engine::Repaint repaint)
        : player_(std::move(player)), repaint_(std::move(repaint)) {}
    void run();

    ObservedPlayer player_;
    engine::Repaint repaint_;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    bool woken_ = false;   // guarded by mutex_
    bool closed_ = false;  // guarded by mutex_
    Counts counts_;        // guarded by mutex_
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The observer spawn a player is created with: an `AudioObserver` over the player's parts.
device::ObserverSpawn audio_observer_spawn(engine::Repaint repaint);

}  // namespace velmora::app
