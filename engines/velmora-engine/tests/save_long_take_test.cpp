/*
 * Saves a synthetic three-minute stereo take with a 40-note project through the save job and
 * requires the job to succeed. The session supplies both project and recording to the job, which
 * the test then polls until a result arrives. Elapsed time and file size are printed for
 * information, with no limit on either.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

// Three minutes of 44.1 kHz stereo, opened as a keyboard take: both the original and the
// keyboard stem go into the bundle, as after an analysis.
pcm::RecordingSet three_minute_take() {
    pcm::AudioBuffer audio;
    audio.sample_rate = 44100;
    audio.layout = pcm::ChannelLayout::stereo();
    const std::size_t frames = 44100ull * 180;
    audio.samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // The modulo restarts the phase each second, keeping the sine's argument below about 2766
        // so that float precision does not degrade over 7,938,000 frames.
        const float s = 0.25f * std::sin(static_cast<float>(i % 44100) * 0.0627f);
        audio.samples[2 * i] = s;
        audio.samples[2 * i + 1] = -s;
    }
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    set.keyboard = set.original;
    return set;
}

class SaveLongTake : public velmora::testing::TempDirTest {};

TEST_F(SaveLongTake, ThreeMinuteStereoTakeSaves) {
    project::Project p = project::Project::create("Long take");
    // Notes sit end to end, 480 ticks each; pitches climb from 60 to 83, then start again at 60
    // when k is 24.
    for (std::uint8_t k = 0; k < 40; ++k) p.add_note_at(k * 480ull, k * 480ull + 480, static_cast<std::uint8_t>(60 + k % 24), project::Hand::Right, 80);
    auto session = Session(std::move(p), three_minute_take());
    const auto start = std::chrono::steady_clock::now();
    auto handle = worker::start_save(temp.file("long.vmora"), session.project_arc(), session.recording(),
                                     project::Patch::Acoustic);
    // The outer optional stays empty while the job runs; the inner result tells success from
    // failure.
    std::optional<JobResult<void>> result;
    while (!(result = worker::join_result(handle))) std::this_thread::sleep_for(5ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(result->has_value()) << result->error().detail;
    std::printf("save of a 3-minute 44.1 kHz stereo take: %.2f s, %ju bytes\n", seconds,
                static_cast<std::uintmax_t>(std::filesystem::file_size(temp.file("long.vmora"))));
}

}  // namespace
}  // namespace velmora::engine
