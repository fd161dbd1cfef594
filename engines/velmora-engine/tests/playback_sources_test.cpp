// The clips of live playback: recordings, rendered score and click, the audition, and the
// render job that prepares them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/testing/job_wait.hpp"
#include "velmora/testing/practice_piece.hpp"

namespace velmora::sound {
namespace {

using namespace std::chrono_literals;
using playback::MixerChannel;

// A synthesizer that answers one second of a constant, or fails with `failure`.
OfflineRenderer constant_render(std::optional<std::string> failure = std::nullopt) {
    return [failure](float, synth::EngineRequest, const std::optional<fx::EffectGraphDocument>&,
                     const synth::OfflineRenderOptions&,
                     const CancelFlag*) -> std::expected<pcm::AudioBuffer, synth::OfflineRenderError> {
        if (failure) return std::unexpected(synth::OfflineRenderError::invalid_input(*failure));
        return pcm::AudioBuffer{pcm::ChannelLayout::stereo(), std::vector<float>(2 * 44100, 0.1f), 44100, false};
    };
}

pcm::AudioClip mono_clip(std::size_t frames) {
    return pcm::WaveformOverview::from_audio({pcm::ChannelLayout::mono(), std::vector<float>(frames, 0.25f), 22050, false});
}

std::vector<MixerChannel> channels_of(const ChannelClips& clips) {
    std::vector<MixerChannel> out;
    for (const ChannelClip& c : clips) out.push_back(c.channel);
    return out;
}

project::Project one_note(std::uint64_t end_tick) {
    project::Project p = project::Project::create("Score");
    (void)p.add_note_at(0, p.clock.ppq(), 60, project::Hand::Right, 90);
    p.end_tick = end_tick;
    return p;
}

TEST(PlaybackSources, RecordingsThenScoreThenClickSharingTheRecordings) {
    struct Case {
        const char* what;
        bool original, keyboard, backing, notes;
        std::vector<MixerChannel> expected;
    };
    const Case cases[] = {
        {"nothing but the clock", false, false, false, false, {MixerChannel::Click}},
        {"notes only", false, false, false, true, {MixerChannel::Score, MixerChannel::Click}},
        {"original and backing", true, false, true, true,
         {MixerChannel::Original, MixerChannel::Backing, MixerChannel::Score, MixerChannel::Click}},
        {"all three, no notes", true, true, true, false,
         {MixerChannel::Original, MixerChannel::Isolated, MixerChannel::Backing, MixerChannel::Click}},
    };
    for (const Case& c : cases) {
        pcm::RecordingSet recordings;
        if (c.original) recordings.original = mono_clip(100);
        if (c.keyboard) recordings.keyboard = mono_clip(200);
        if (c.backing) recordings.backing = mono_clip(300);
        project::Project p = one_note(1920);  // 1 s at 120 BPM
        if (!c.notes) p.notes.clear();
        const auto clips = prepare_playback_sources(p, recordings, project::Patch::Acoustic, nullptr, constant_render());
        ASSERT_TRUE(clips.has_value()) << c.what << ": " << clips.error().detail;
        EXPECT_EQ(channels_of(*clips), c.expected) << c.what;
        for (const ChannelClip& clip : *clips) {
            const auto slot = static_cast<std::uint8_t>(clip.channel);
            if (slot <= 2) {
                EXPECT_EQ(clip.clip.audio(), recordings.clip(slot)->audio()) << c.what;  // not copied
            }
        }
        const pcm::AudioBuffer& click = *clips->back().clip.audio();
        EXPECT_EQ(click.sample_rate, 44100u) << c.what;
        EXPECT_EQ(click.channels(), 1u) << c.what;
        EXPECT_EQ(click.samples.size(), frame_of(1.1)) << c.what;
    }
}

TEST(PlaybackSources, FailuresDropEveryClip) {
    pcm::RecordingSet recordings;
    recordings.original = mono_clip(100);
    const auto failed = prepare_playback_sources(one_note(1920), recordings, project::Patch::Synth, nullptr,
                                                 constant_render("the voices are gone"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, engine::ErrorKind::Internal);
    EXPECT_EQ(failed.error().detail, "invalid input: the voices are gone");

    const auto flag = CancelFlag::create();
    (void)flag->cancel();
    project::Project silent = one_note(1920);
    silent.notes.clear();  // the click alone also stops for the flag
    EXPECT_EQ(prepare_playback_sources(silent, recordings, project::Patch::Synth, flag.get(), constant_render()).error().detail,
              "Operation cancelled.");
    EXPECT_EQ(engine::jobs::render(nullptr, recordings, project::Patch::Synth, *flag).error().detail,
              "There is no project to render.");
}

TEST(PlaybackSources, AuditionIsOneScoreClip) {
    const auto clips = prepare_audition(10, 0, project::Patch::Electric, nullptr, constant_render());
    ASSERT_TRUE(clips.has_value()) << clips.error().detail;
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ(clips->front().channel, MixerChannel::Score);
    EXPECT_EQ(clips->front().clip.audio()->channels(), 2u);
    EXPECT_EQ(prepare_audition(60, 90, project::Patch::Electric, nullptr, constant_render("no")).error().detail,
              "invalid input: no");
}

// The real synthesizer, with a hook after every block that cancels the job at `cancel_at`
// frames and notes the last block it saw.
struct BlockWatch {
    CancelFlag* flag = nullptr;
    std::uint64_t cancel_at = 0;
    std::uint64_t last = 0;
    std::uint64_t blocks_after_cancel = 0;
};

OfflineRenderer watched_render(BlockWatch& watch) {
    return [&watch](float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
                    const synth::OfflineRenderOptions& options, const CancelFlag* cancel) {
        synth::OfflineRenderEnvironment environment;
        environment.hook_context = &watch;
        environment.block_hook = [](void* context, std::uint64_t frames) {
            auto& w = *static_cast<BlockWatch*>(context);
            if (w.flag->is_cancelled()) ++w.blocks_after_cancel;
            w.last = frames;
            if (frames >= w.cancel_at) (void)w.flag->cancel();
        };
        return synth::EngineControl::render_offline(rate, std::move(request), graph, options, cancel, environment);
    };
}

TEST(PlaybackSources, CancellingMidRenderStopsWithinOneBlock) {
    const auto flag = CancelFlag::create();
    BlockWatch watch{flag.get(), 512 * 40, 0, 0};
    const auto clips = prepare_playback_sources(smoke::two_hand_piece(), {}, project::Patch::Acoustic, flag.get(),
                                                watched_render(watch));
    ASSERT_FALSE(clips.has_value());
    EXPECT_EQ(clips.error().detail, "Operation cancelled.");
    EXPECT_EQ(watch.last, 512u * 40);  // the block that saw the flag set was the last one
    EXPECT_EQ(watch.blocks_after_cancel, 0u);
}

// The demo study through the real synthesizer with each patch: two renders agree bit for bit,
// the level stays under the limit and the tail has died away by the clip's end.
TEST(PlaybackSources, TheStudyRendersRepeatablyWithEachPatch) {
    const project::Project study = smoke::demo_study();
    for (const auto patch : {project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth}) {
        const auto a = render_project(study, patch, nullptr);
        const auto b = render_project(study, patch, nullptr);
        ASSERT_TRUE(a.has_value()) << a.error().detail;
        ASSERT_TRUE(b.has_value()) << b.error().detail;
        ASSERT_EQ(a->size(), 2u);
        const std::vector<float>& x = a->front().clip.audio()->samples;
        EXPECT_EQ(x, b->front().clip.audio()->samples) << static_cast<int>(patch);
        float peak = 0.0f;
        for (const float v : x) peak = std::max(peak, std::fabs(v));
        // The level just after the notes end against the level most of the tail later.
        const double notes_end = study.clock.seconds_at_tick(study.end_tick);
        const auto level = [&x](double from, double to) {
            double sum = 0.0;
            const std::size_t first = 2 * frame_of(from), end = std::min(2 * frame_of(to), x.size());
            for (std::size_t i = first; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
            return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
        };
        const double early = level(notes_end, notes_end + 0.1);
        const double late = level(notes_end + 0.85, notes_end + 1.1);
        std::printf("study, patch %d: peak %.3f, tail rms %.2g then %.2g\n", static_cast<int>(patch), peak, early,
                    late);
        EXPECT_LT(late, 0.5 * early) << static_cast<int>(patch);
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 0.95f);
    }
}

// A dense piece with chords and pedalled notes through each patch and its chain, rendered with
// every step on the job's own thread, with the sources on a second thread, and with the voices
// on helpers beside that (the click beside the score and the level passes on threads of their
// own with either; the render is long enough for several): the same bits in every clip, and
// the same overviews.
TEST(PlaybackSources, MoreRenderThreadsGiveTheBitsOfOne) {
    const project::Project piece = velmora::testing::practice_piece(10.0);
    for (const auto patch : {project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth}) {
        SCOPED_TRACE(static_cast<int>(patch));
        const auto one = render_project(piece, patch, nullptr, standard_renderer(RenderThreads::One));
        ASSERT_TRUE(one.has_value()) << one.error().detail;
        for (const auto threads : {RenderThreads::Two, RenderThreads::All}) {
            SCOPED_TRACE(static_cast<int>(threads));
            const auto more = render_project(piece, patch, nullptr, standard_renderer(threads));
            ASSERT_TRUE(more.has_value()) << more.error().detail;
            ASSERT_EQ(channels_of(*one), channels_of(*more));
            for (std::size_t c = 0; c < one->size(); ++c) {
                const std::vector<float>& a = (*one)[c].clip.audio()->samples;
                const std::vector<float>& b = (*more)[c].clip.audio()->samples;
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
                EXPECT_TRUE(std::ranges::equal((*one)[c].clip.overview(), (*more)[c].clip.overview()));
            }
        }
    }
}

TEST(RenderJob, PreparesThePlaybackClipsAtItsStage) {
    pcm::RecordingSet recordings;
    recordings.keyboard = mono_clip(100);
    auto project = std::make_shared<const project::Project>(one_note(960));
    auto handle = engine::worker::start_render(project, recordings, project::Patch::Synth);
    EXPECT_EQ(handle.progress().first, engine::stage::preparing_playback);
    auto taken = velmora::testing::wait_taken(handle);
    ASSERT_TRUE(taken.has_value());
    auto& result = *taken;
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(channels_of(*result), (std::vector<MixerChannel>{MixerChannel::Isolated, MixerChannel::Score,
                                                               MixerChannel::Click}));
    EXPECT_EQ(handle.progress().first, engine::stage::preparing_playback);
    const pcm::AudioBuffer& score = *(*result)[1].clip.audio();
    EXPECT_EQ(score.samples.size(), 2 * frame_of(0.5 + 1.35));

    // Cancelled at once, an 80 s piece ends with the job's text rather than its sound.
    auto long_job = engine::worker::start_render(std::make_shared<const project::Project>(smoke::two_hand_piece()), {},
                                                 project::Patch::Acoustic);
    long_job.cancel();
    auto cancelled = velmora::testing::wait_taken(long_job);
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_FALSE(cancelled->has_value());
    EXPECT_EQ(cancelled->error().kind, engine::ErrorKind::Cancelled);
    EXPECT_EQ(cancelled->error().detail, "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::sound
