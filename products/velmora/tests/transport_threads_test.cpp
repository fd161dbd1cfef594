/*
 * Runs a Transport through twelve rounds of play, seek, stop and patch change while real threads
 * work beside it. The test's thread sends the commands and polls, and jobs supply clips and
 * players. Each player has an observer that moves its frame in a shared script, and each retired
 * player is destroyed on a thread of its own. Those threads are joined only after the transport is
 * gone, and the player counts are final only then.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "transport_fakes.hpp"
#include "velmora/app/state/audio_observer.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// A fake player with a real observer thread, whose frame moves while it plays.
class ObservedFake final : public TransportPlayer {
public:
    ObservedFake(std::shared_ptr<test::PlayerCounts> counts, engine::Repaint repaint)
        : inner_(script_, std::move(counts)) {
        // The observer's callback holds the script weakly, so it does not keep it alive and
        // answers nullopt once it is gone.
        std::weak_ptr<test::PlayerScript> weak = script_;
        auto observer = AudioObserver::start(
            {[weak]() -> std::optional<device::TransportSnapshot> {
                 const auto s = weak.lock();
                 if (!s) return std::nullopt;
                 // The frame is written here on the observer's side while the transport may read
                 // the same snapshot, so both must go through this mutex.
                 std::lock_guard lock(s->mutex);
                 if (!s->applied.empty() && s->applied.back().playing) s->snapshot.current_frame += 480;
                 return s->snapshot;
             },
             [] { return std::optional<std::string>(); }, playing_},
            std::move(repaint));
        if (observer) observer_ = std::move(*observer);
    }
    // Lets the observer go before the script and the inner player. Being declared last, it would
    // also go first by member order.
    ~ObservedFake() override { observer_.reset(); }
    void seek_seconds(double seconds) override { inner_.seek_seconds(seconds); }
    void apply_transport(const device::TransportState& state) override {
        // The state is stored before the wake, so a woken observer already finds it in applied.
        // exchange() returns the old flag, so the observer is woken only when playing changes.
        inner_.apply_transport(state);
        if (playing_->exchange(state.playing) != state.playing && observer_) observer_->wake();
    }
    device::TransportSnapshot transport_snapshot() const override { return inner_.transport_snapshot(); }
    std::optional<std::string> output_error_message() const override { return inner_.output_error_message(); }

private:
    // Must stay declared above inner_, which is built from it.
    std::shared_ptr<test::PlayerScript> script_ = std::make_shared<test::PlayerScript>();
    std::shared_ptr<std::atomic<bool>> playing_ = std::make_shared<std::atomic<bool>>(false);
    test::FakePlayer inner_;
    std::unique_ptr<AudioObserver> observer_;
};

engine::Session notes_session(std::uint64_t end_tick) {
    engine::Session session(project::Project::create("Cycles"), {});
    EXPECT_TRUE(session.apply_edit(engine::edit::AddNote{60, 0, end_tick}));
    return session;
}

// Start, seek, stop and patch-change cycles with real job threads, observer threads and
// retirement threads; run under ThreadSanitizer by the sanitizer build.
TEST(TransportThreads, CyclesOfStartStopSeekAndPatchChange) {
    // These outlive the block below because the transport's services capture them by reference,
    // and its destructor may still retire players.
    auto counts = std::make_shared<test::PlayerCounts>();
    std::atomic<int> repaints{0};
    std::mutex retire_mutex;
    std::vector<std::thread> retirers;
    {
        TransportServices s;
        s.render = [](const RenderRequest&, const CancelFlag&, engine::JobProgress&)
            -> engine::JobResult<PlaybackSources> { return test::one_clip(); };
        s.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch,
                                const CancelFlag&) -> engine::JobResult<PlaybackSources> { return test::one_clip(480); };
        s.create_player = [&](const PlaybackSources&, double, const device::TransportState&)
            -> engine::JobResult<std::unique_ptr<TransportPlayer>> {
            return std::make_unique<ObservedFake>(counts, [&repaints] { ++repaints; });
        };
        s.retire = [&](std::unique_ptr<TransportPlayer> player) {
            std::lock_guard lock(retire_mutex);
            // The lambda is mutable because reset() changes the captured pointer; the player is
            // thus destroyed on the new thread.
            retirers.emplace_back([p = std::move(player)]() mutable { p.reset(); });
        };
        Transport transport(std::move(s), [&repaints] { ++repaints; });
        engine::Session session = notes_session(96000);
        transport.reset(session, project::Patch::Acoustic);
        const auto settle = [&] {
            // A poll can take the render and start the player job, so the loop waits for both
            // stages. The limit of 500 turns lets a stuck job fail an expectation and not hang the
            // test.
            for (int i = 0; i < 500 && (transport.rendering() || transport.starting_player()); ++i) {
                EXPECT_EQ(transport.poll(), std::nullopt);
                std::this_thread::sleep_for(1ms);
            }
            transport.poll();
        };
        for (int cycle = 0; cycle < 12; ++cycle) {
            transport.apply_command(cmd::Play{}, session);
            settle();
            EXPECT_TRUE(transport.has_live_player()) << cycle;
            std::this_thread::sleep_for(3ms);
            transport.apply_command(cmd::Seek{1.0 + cycle}, session);
            transport.poll();
            // Rounds 0, 3, 6 and 9 leave an audition under way while Stop and the patch change go
            // ahead.
            if (cycle % 3 == 0) transport.spawn_preview_job(60, 100, project::Patch::Acoustic);
            transport.apply_command(cmd::Stop{}, session);
            transport.poll();
            transport.set_sound(session, cycle % 2 ? project::Patch::Electric : project::Patch::Acoustic);
            // In rounds 1, 5 and 9 the reset follows straight on the patch change, so it may find
            // that render still running.
            if (cycle % 4 == 1) transport.reset(session, project::Patch::Acoustic);
        }
        settle();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(retire_mutex);
        // Taken out under the lock and joined without it, so no join waits while holding the
        // mutex.
        threads.swap(retirers);
    }
    for (auto& t : threads) t.join();
    // At least one player a round, since each Stop lets the last one go.
    EXPECT_GE(counts->created, 12);
    EXPECT_EQ(counts->destroyed, counts->created);
    EXPECT_EQ(counts->destroyed_on_ui, 0);
    EXPECT_GT(repaints, 0);
}

}  // namespace
}  // namespace velmora::app
