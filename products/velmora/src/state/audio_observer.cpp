/*
 * Runs a background thread that watches a playing audio stream and asks the UI to repaint as the
 * position moves. The spawn function wraps a player's shared state in callbacks, and the thread
 * reads snapshots through them, compares each with the last and repaints on a difference. It polls
 * at a fixed tick while playing and otherwise sleeps until woken. The mutex guards the wake and
 * close flags and the counters, while the playing flag is a shared atomic.
 */
#include "velmora/app/state/audio_observer.hpp"

#include <pthread.h>

#include <system_error>

namespace velmora::app {

std::expected<std::unique_ptr<AudioObserver>, std::error_code> AudioObserver::start(ObservedPlayer player,
                                                                               engine::Repaint repaint) {
    // The object is on the heap before the thread starts because the thread keeps a raw pointer to
    // it, and the destructor's join keeps that pointer valid. If thread creation throws, the
    // thread member is not joinable and the half-built observer is destroyed without a join.
    std::unique_ptr<AudioObserver> observer(new AudioObserver(std::move(player), std::move(repaint)));
    try {
        observer->thread_ = std::thread([o = observer.get()] { o->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
    return observer;
}

AudioObserver::~AudioObserver() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wakeup_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AudioObserver::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_all();
}

AudioObserver::Counts AudioObserver::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// A wake that comes while the lock is released is not lost: the flag stays set, so the next wait
// returns at once and clears the halt, even one decided in that same pass.
void AudioObserver::run() {
    pthread_setname_np(pthread_self(), "velm-audio-obs");
    std::optional<device::TransportSnapshot> previous;
    // Set once the end was reached or the output failed: the thread sleeps until the next wake.
    bool halted = false;
    const auto signalled = [this] { return woken_ || closed_; };
    std::unique_lock lock(mutex_);
    for (;;) {
        if (player_.playing->load(std::memory_order_acquire) && !halted) {
            ++counts_.timed_waits;
            wakeup_.wait_for(lock, tick, signalled);
        } else {
            ++counts_.blocking_waits;
            wakeup_.wait(lock, signalled);
        }
        if (closed_) break;
        if (woken_) {
            woken_ = false;
            halted = false;
        }
        // The flag is read again because playback may have stopped during the wait. A wake while
        // paused therefore takes no snapshot and leaves the previous one in place for comparison.
        if (!player_.playing->load(std::memory_order_acquire) || halted) continue;

        // The callbacks run unlocked, so a repaint that calls wake() or counts() cannot deadlock
        // on the mutex.
        lock.unlock();
        const std::optional<device::TransportSnapshot> now = player_.snapshot();
        if (!now) {
            lock.lock();
            break;
        }
        bool now_halted = false;
        // Only the step from not ended to ended halts. A first snapshot that is already ended has
        // nothing to compare with and goes on to the output error check.
        if (previous && !previous->ended && now->ended) {
            now_halted = true;
        } else if (player_.output_error && player_.output_error()) {
            now_halted = true;  // the message itself reaches the UI through the player
        }
        const bool changed = !previous || previous->current_frame != now->current_frame ||
                             previous->playing != now->playing || previous->ended != now->ended;
        // An output failure may leave frame and flags unchanged, so a halt forces one last repaint
        // to get it shown.
        const bool repaint = changed || now_halted;
        if (repaint && repaint_) repaint_();
        previous = now;
        lock.lock();
        if (repaint) ++counts_.repaints;
        halted = now_halted;
    }
    ended_.store(true, std::memory_order_release);
}

device::ObserverSpawn audio_observer_spawn(engine::Repaint repaint) {
    return [repaint = std::move(repaint)](std::shared_ptr<const device::PlaybackParts> parts,
                                          std::shared_ptr<const std::atomic<bool>> playing)
               -> std::expected<std::unique_ptr<device::PlayerObserver>, std::error_code> {
        // Weak references keep the observer from prolonging the player's life. Once the transport
        // block is gone the snapshot is empty and the thread ends; once the parts are gone no
        // output error is reported.
        std::weak_ptr<const playback::TransportShared> block = parts->transport;
        std::weak_ptr<const device::PlaybackParts> weak_parts = parts;
        const std::uint32_t rate = parts->worker.info().sample_rate;
        ObservedPlayer observed{
            [block, rate]() -> std::optional<device::TransportSnapshot> {
                const auto t = block.lock();
                if (!t) return std::nullopt;
                return device::TransportSnapshot{t->current_frame.load(std::memory_order_acquire), rate,
                                                 t->playing.load(std::memory_order_acquire),
                                                 t->ended.load(std::memory_order_acquire)};
            },
            [weak_parts]() -> std::optional<std::string> {
                const auto p = weak_parts.lock();
                if (!p) return std::nullopt;
                return device::output_status_message(p->worker.state().status.load(std::memory_order_relaxed));
            },
            std::move(playing)};
        auto observer = AudioObserver::start(std::move(observed), repaint);
        if (!observer) return std::unexpected(std::move(observer.error()));
        return std::unique_ptr<device::PlayerObserver>(std::move(*observer));
    };
}

}  // namespace velmora::app
