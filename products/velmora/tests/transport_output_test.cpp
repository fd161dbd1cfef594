#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "velmora/app/state/transport.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/testing/private_pulse.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/testing/time_scale.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// Polls as the frames do, every 10 ms, until `done` or `limit`.
template <class Done>
bool poll_until(Transport& transport, Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (const auto error = transport.poll()) {
            ADD_FAILURE() << error->detail;
            return false;
        }
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Plays the session through the default output for two seconds of frames and prints the pace.
void plays_through_the_default_output(const engine::Session& session, project::Patch patch, const char* what) {
    std::atomic<int> repaints{0};
    Transport transport(device_transport_services(nullptr, [&repaints] { ++repaints; }), {});
    transport.reset(session, patch);
    transport.apply_command(cmd::Play{}, session);
    // Opening the stream (and, for a score, rendering its first blocks) is slow on a busy machine.
    using velmora::testing::scaled;
    ASSERT_TRUE(poll_until(transport, [&] { return transport.has_live_player(); }, scaled(30s)));

    // The pulse plugin takes the first buffers at once and waits about a second before the sink
    // pulls: real time is measured once the playhead is past a quarter second (within 8 s).
    ASSERT_TRUE(poll_until(transport, [&] { return transport.playhead() > 0.25; }, scaled(8s)));
    const int repaints_before = repaints.load();
    const double at_start = transport.playhead();
    const auto clock_start = std::chrono::steady_clock::now();
    poll_until(transport, [] { return false; }, 2s);  // two seconds of frames
    const double at_end = transport.playhead();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    const double speed = (at_end - at_start) / elapsed;
    const double repaint_rate = (repaints.load() - repaints_before) / elapsed;
    std::printf("transport output, %s: %.3f of real time over %.2f s, %.1f repaints/s\n", what, speed, elapsed, repaint_rate);
    // Rates are printed, not held: a loaded machine stretches them. What must hold is that the
    // device pulls frames and the observer wakes the window while sound plays.
    EXPECT_TRUE(transport.playing());
    EXPECT_GT(at_end, at_start);
    EXPECT_GT(repaints.load(), repaints_before);

    transport.apply_command(cmd::Stop{}, session);
    EXPECT_EQ(transport.playhead(), 0.0);
}

TEST(TransportOutput, LivePlayerPlaysARecordingThroughTheDefaultOutput) {
    velmora::testing::TempDir dir;
    velmora::testing::PrivatePulse pulse(dir.path());
    if (!pulse.running()) VELMORA_SKIP_UNLESS_CI("PulseAudio (it could not start, so there is no real output device)");
    const std::filesystem::path wav = dir.path() / "take.wav";
    const std::string sox = "sox -q -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth 6 sine 440 vol 0.2";
    ASSERT_EQ(std::system(sox.c_str()), 0) << sox;

    auto document = engine::jobs::open_file(wav, "wav");
    ASSERT_TRUE(document) << document.error().detail;
    engine::Session session(std::move(document->project), std::move(document->recordings));
    ASSERT_TRUE(session.has_recording());

    plays_through_the_default_output(session, document->patch, "recording");
}

// A document of notes alone plays its rendered score.
TEST(TransportOutput, LivePlayerPlaysTheRenderedScoreThroughTheDefaultOutput) {
    velmora::testing::TempDir dir;
    velmora::testing::PrivatePulse pulse(dir.path());
    if (!pulse.running()) VELMORA_SKIP_UNLESS_CI("PulseAudio (it could not start, so there is no real output device)");
    engine::Session session(smoke::demo_study(), {});
    ASSERT_FALSE(session.has_recording());
    plays_through_the_default_output(session, project::Patch::Acoustic, "rendered score");
}

}  // namespace
}  // namespace velmora::app
