// The rendered score and the click on the playback tracks: the render job's clips through the
// player and a scripted output device, compared with the clips prepared at the output rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "velmora/app/state/transport.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/device/fake_host.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/testing/job_wait.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t output_rate = 48000;
constexpr std::size_t block = 2048;

std::shared_ptr<device::FakeHost> fake_host() {
    auto host = std::make_shared<device::FakeHost>();
    device::FakeDeviceSpec spec;
    spec.default_config = device::OutputConfig{2, output_rate, device::SampleFormat::F32, std::nullopt};
    host->default_device = std::make_shared<device::FakeDevice>(std::move(spec));
    return host;
}

// A clip as the playback preparation brings it to the output rate.
resample::PreparedSource at_output_rate(const pcm::AudioClip& clip) {
    auto prepared = playback::sinc_preparation(*clip.audio(), output_rate);
    EXPECT_TRUE(prepared.has_value());
    return prepared ? std::move(*prepared) : resample::PreparedSource{};
}

float at(const std::vector<float>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0f; }

TEST(ScorePlayback, TheRenderedScoreAndClickReachTheDevice) {
    auto job = engine::worker::start_render(std::make_shared<const project::Project>(smoke::demo_study()), {},
                                            project::Patch::Electric);
    auto taken = velmora::testing::wait_taken(job);
    ASSERT_TRUE(taken.has_value());
    auto& clips = *taken;
    ASSERT_TRUE(clips.has_value()) << clips.error().detail;
    ASSERT_EQ(clips->size(), 2u);
    ASSERT_EQ((*clips)[0].channel, playback::MixerChannel::Score);
    ASSERT_EQ((*clips)[1].channel, playback::MixerChannel::Click);

    auto host = fake_host();
    device::TransportState t = device::TransportState::make_default();
    t.metronome = true;
    t.gains[4] = 1.0f;  // the click at the score's level
    t.playing = true;
    auto player = device::Player::create(playback_sources(*clips).clips, 0.0, t, {host, {}, {}});
    ASSERT_TRUE(player) << player.error();
    auto stream = host->default_device->last_build();
    ASSERT_TRUE(stream);

    const resample::PreparedSource score = at_output_rate((*clips)[0].clip);
    const resample::PreparedSource click = at_output_rate((*clips)[1].clip);
    std::vector<float> device_out(2 * block);
    double worst = 0.0;
    double energy = 0.0;
    std::size_t click_peaks = 0;
    const std::size_t blocks = 3 * output_rate / block;  // three seconds
    // The start fades in with a 15 ms time constant and is at full level within 0.14 s: until
    // then the device only hears the clips softer.
    const std::size_t faded_in = 4 * block;
    for (std::size_t b = 0; b < blocks; ++b) {
        ASSERT_TRUE(stream->pump(device_out.data(), device_out.size()));
        for (std::size_t i = 0; i < block; ++i) {
            const std::size_t frame = b * block + i;
            const float el = std::clamp(at(score.left, frame) + at(click.left, frame), -1.0f, 1.0f);
            const float er = std::clamp(at(score.right, frame) + at(click.right, frame), -1.0f, 1.0f);
            if (frame < faded_in) {
                EXPECT_LE(std::fabs(device_out[2 * i]), std::fabs(el) + 1e-5f) << frame;
                EXPECT_LE(std::fabs(device_out[2 * i + 1]), std::fabs(er) + 1e-5f) << frame;
            } else {
                worst = std::max({worst, std::fabs(static_cast<double>(device_out[2 * i]) - el),
                                  std::fabs(static_cast<double>(device_out[2 * i + 1]) - er)});
            }
            energy += static_cast<double>(device_out[2 * i]) * device_out[2 * i];
            click_peaks += std::fabs(at(click.left, frame)) > 0.3f;
        }
    }
    std::printf("score playback: largest difference %.3g over %zu frames after the fade-in, rms %.4f\n", worst,
                blocks * block - faded_in,
                std::sqrt(energy / static_cast<double>(blocks * block)));
    EXPECT_LE(worst, 1e-5);
    EXPECT_GT(energy, 1.0);     // the score sounds
    EXPECT_GT(click_peaks, 0u);  // and clicks fall inside the compared seconds
    device::PlayerRetirement::spawn(std::move(*player));
}

// The demo study the start screen opens: notes only, rendered by the synth.
TEST(ScorePlayback, TheTransportPlaysANotesOnlyDocument) {
    const engine::Session session = demo::build_study("Demo");
    ASSERT_FALSE(session.has_recording());
    auto host = fake_host();
    Transport transport(device_transport_services(host, {}), {});
    transport.reset(session, project::Patch::Synth);
    transport.apply_command(cmd::Play{}, session);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!transport.has_live_player() && std::chrono::steady_clock::now() < deadline) {
        if (auto error = transport.poll()) FAIL() << error->detail;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(transport.has_live_player());
    auto stream = host->default_device->last_build();
    ASSERT_TRUE(stream);
    std::vector<float> out(2 * block);
    double peak = 0.0;
    for (int b = 0; b < 24; ++b) {
        ASSERT_TRUE(stream->pump(out.data(), out.size()));
        for (const float x : out) peak = std::max(peak, std::fabs(static_cast<double>(x)));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(peak, 0.95);
    std::this_thread::sleep_for(std::chrono::duration<double>(Transport::seek_hold_s) + 20ms);  // past the held playhead
    ASSERT_EQ(transport.poll(), std::nullopt);
    EXPECT_GT(transport.playhead(), 0.5);
}

}  // namespace
}  // namespace velmora::app
