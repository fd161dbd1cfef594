#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "velmora/app/state/transport.hpp"
#include "velmora/playback/playback_source.hpp"

namespace velmora::app::test {

// What a fake player was told and what it reports; shared with the test.
struct PlayerScript {
    std::mutex mutex;
    std::vector<double> seeks;
    std::vector<device::TransportState> applied;
    device::TransportSnapshot snapshot{0, 48000, false, false};
    std::optional<std::string> error;
};

// Counts players made and destroyed, and those destroyed on the thread that made the
// transport (the UI thread of the tests).
struct PlayerCounts {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyed_on_ui{0};
    std::thread::id ui = std::this_thread::get_id();
};

class FakePlayer final : public TransportPlayer {
public:
    FakePlayer(std::shared_ptr<PlayerScript> script, std::shared_ptr<PlayerCounts> counts)
        : script_(std::move(script)), counts_(std::move(counts)) {
        ++counts_->created;
    }
    ~FakePlayer() override {
        ++counts_->destroyed;
        if (std::this_thread::get_id() == counts_->ui) ++counts_->destroyed_on_ui;
    }
    void seek_seconds(double seconds) override {
        std::lock_guard lock(script_->mutex);
        script_->seeks.push_back(seconds);
        script_->snapshot.current_frame = static_cast<std::uint64_t>(seconds * script_->snapshot.sample_rate);
    }
    void apply_transport(const device::TransportState& state) override {
        std::lock_guard lock(script_->mutex);
        script_->applied.push_back(state);
    }
    device::TransportSnapshot transport_snapshot() const override {
        std::lock_guard lock(script_->mutex);
        return script_->snapshot;
    }
    std::optional<std::string> output_error_message() const override {
        std::lock_guard lock(script_->mutex);
        return script_->error;
    }

private:
    std::shared_ptr<PlayerScript> script_;
    std::shared_ptr<PlayerCounts> counts_;
};

// Job bodies wait among the parked ones until the test runs them, on the test's own thread.
inline std::vector<std::unique_ptr<engine::detail::WorkerBody>>& held_bodies() { return parked_bodies(); }
// Runs every held body (and those they start) in order; returns how many ran.
inline int run_held() {
    int n = 0;
    while (!held_bodies().empty()) {
        auto body = std::move(held_bodies().front());
        held_bodies().erase(held_bodies().begin());
        (*body)();
        ++n;
    }
    return n;
}

// One rendered score clip whose samples (and so every overview column) read `level`.
inline PlaybackSources one_clip(std::size_t frames = 4800, float level = 0.1f) {
    const pcm::AudioClip clip = pcm::WaveformOverview::from_audio(
        pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::vector<float>(frames, level), 48000, false});
    PlaybackSources sources;
    sources.clips.push_back({device::MixerChannel::Score, playback::share_playback_source(clip.audio())});
    sources.overviews.push_back({device::MixerChannel::Score, clip});
    return sources;
}

// A transport over fake players, a fake render, held jobs and a clock the test moves.
struct TransportRig {
    TransportRig() {
        held_bodies().clear();
        TransportServices s;
        // As the engine's render: the request's recordings, then the rendered score.
        s.render = [this](const RenderRequest& request, const CancelFlag& cancel,
                          engine::JobProgress&) -> engine::JobResult<PlaybackSources> {
            ++renders;
            if (render_error) return std::unexpected(*render_error);
            engine::JobResult<PlaybackSources> recorded = recording_sources(request, cancel);
            if (!recorded) return recorded;
            PlaybackSources sources = std::move(*recorded);
            PlaybackSources score = one_clip(4800, score_level);
            sources.clips.push_back(std::move(score.clips.front()));
            sources.overviews.push_back(std::move(score.overviews.front()));
            return sources;
        };
        s.prepare_audition = [this](std::uint8_t, std::uint8_t, project::Patch,
                                    const CancelFlag&) -> engine::JobResult<PlaybackSources> {
            if (audition_error) return std::unexpected(*audition_error);
            return one_clip(480);
        };
        s.create_player = [this](const PlaybackSources&, double, const device::TransportState&)
            -> engine::JobResult<std::unique_ptr<TransportPlayer>> {
            auto script = std::make_shared<PlayerScript>();
            {
                std::lock_guard lock(scripts_mutex);
                scripts.push_back(script);
            }
            return std::make_unique<FakePlayer>(script, counts);
        };
        s.retire = [this](std::unique_ptr<TransportPlayer> player) {
            std::lock_guard lock(retire_mutex);
            ++retirements;
            retirers.emplace_back([p = std::move(player)]() mutable { p.reset(); });
        };
        s.now = [this] { return now; };
        s.start_thread = &park_body;
        transport = std::make_unique<Transport>(std::move(s), [this] { ++repaints; });
    }
    ~TransportRig() {
        transport.reset();
        held_bodies().clear();
        join_retirers();
    }
    void join_retirers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(retire_mutex);
            threads.swap(retirers);
        }
        for (auto& t : threads) t.join();
    }
    std::shared_ptr<PlayerScript> last_script() {
        std::lock_guard lock(scripts_mutex);
        return scripts.empty() ? nullptr : scripts.back();
    }
    // Runs the held jobs and polls once.
    std::optional<engine::EngineError> settle() {
        run_held();
        return transport->poll();
    }

    double now = 100.0;
    // The level of every sample of the rendered score.
    float score_level = 0.1f;
    std::optional<engine::EngineError> render_error;
    std::optional<engine::EngineError> audition_error;
    std::atomic<int> renders{0};
    std::atomic<int> repaints{0};
    std::shared_ptr<PlayerCounts> counts = std::make_shared<PlayerCounts>();
    std::mutex scripts_mutex;
    std::vector<std::shared_ptr<PlayerScript>> scripts;
    std::mutex retire_mutex;
    int retirements = 0;
    std::vector<std::thread> retirers;
    std::unique_ptr<Transport> transport;
};

}  // namespace velmora::app::test
