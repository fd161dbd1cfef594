// The render request the sound service makes, against a fake synthesizer, and the level steps
// on its result.
#include "velmora/engine/sound_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velmora/engine/sound_notes.hpp"

namespace velmora::sound {
namespace {

// Keeps what the fake below received, so that a test can check the request after the render has
// returned.
struct Recorded {
    float rate = 0.0f;
    synth::EngineRequest request;
    std::optional<fx::EffectGraphDocument> graph;
    synth::OfflineRenderOptions options;
    int calls = 0;
};

// A fake synthesizer that records its request and answers `frames` stereo frames of `level`.
OfflineRenderer fake(Recorded& r, std::uint64_t frames, float level) {
    // The record is captured by reference and must outlive the renderer. The cancel flag is
    // ignored here.
    return [&r, frames, level](float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
                               const synth::OfflineRenderOptions& options, const CancelFlag*) {
        r.rate = rate;
        r.request = std::move(request);
        r.graph = graph;
        r.options = options;
        ++r.calls;
        pcm::AudioBuffer b;
        b.layout = pcm::ChannelLayout::stereo();
        b.sample_rate = 44100;
        // Two interleaved samples a frame, all equal, so a test can read the applied gain from a
        // single sample.
        b.samples.assign(2 * frames, level);
        return std::expected<pcm::AudioBuffer, synth::OfflineRenderError>(std::move(b));
    };
}

// The note fills the first half second and the end tick adds another half. The clip's length
// follows the end tick and not the last note.
project::Project one_second_score() {
    project::Project p = project::Project::create("Score");
    (void)p.add_note_at(0, p.clock.ppq(), 60, project::Hand::Right, 90);  // one beat at 120 BPM
    p.end_tick = static_cast<std::uint64_t>(p.clock.ppq()) * 2;          // 1 s
    return p;
}

TEST(SoundRender, ScoreRequestAndLength) {
    for (const std::uint64_t frames : {10u, 200000u}) {  // padded, then cut
        Recorded r;
        // Whatever length the synthesizer returns, the clip must hold 1 s of score and 1.35 s of
        // tail. That is 103635 frames: 10 frames are filled up with silence and 200000 are cut.
        const auto clip = render_notes(one_second_score(), project::Patch::Electric, nullptr, false, fake(r, frames, 0.1f));
        ASSERT_TRUE(clip.has_value()) << clip.error().detail;
        EXPECT_EQ(r.rate, 44100.0f);
        ASSERT_EQ(r.request.tracks.size(), 1u);
        EXPECT_EQ(r.request.tracks[0].gain, 1.0f);
        EXPECT_EQ(r.request.tracks[0].instrument.model, synth::InstrumentModel::Fm);
        EXPECT_EQ(r.request.voice_limit, 64u);
        EXPECT_EQ(r.request.master_gain, 0.88f);
        EXPECT_EQ(r.request.initial_action, synth::PlaybackAction::loop_off());
        EXPECT_EQ(r.options.block_frames, 512u);
        EXPECT_EQ(r.options.tail_seconds, 1.35f);
        // The cap is 2.85 s, half a second more than the clip keeps. The sum is formed in double
        // and then narrowed, as the exact comparison needs.
        EXPECT_EQ(r.options.cap_seconds, static_cast<float>(1.0 + 1.35 + 0.5));
        ASSERT_TRUE(r.graph.has_value());
        EXPECT_EQ(r.graph->nodes.size(), 8u);
        const auto& audio = *clip->audio();
        EXPECT_EQ(audio.samples.size(), 2 * frame_of(2.35));
        EXPECT_EQ(audio.sample_rate, 44100u);
        // The score is normalised: a constant 0.1 has RMS 0.1, so the gain is 2.
        EXPECT_NEAR(audio.samples[0], 0.2f, 1e-6f);
        // The cut render ends in signal, so silence at the end is checked for the padded one.
        if (frames == 10) {
            EXPECT_EQ(audio.samples.back(), 0.0f);
        }
    }
}

TEST(SoundRender, AuditionNoteGainAndTail) {
    Recorded r;
    // Key 10 and velocity 0 are out of range and are raised to 21 and 1. The velocity arrives as
    // 1/127, without the humanised floor of 0.14. The level comes from the patch's fixed gain;
    // normalisation would turn 0.5 into 0.375 instead.
    const auto clip = render_audition(10, 0, project::Patch::Acoustic, nullptr, fake(r, 100000, 0.5f));
    ASSERT_TRUE(clip.has_value()) << clip.error().detail;
    ASSERT_TRUE(r.request.tracks[0].notes.has_value());
    const auto& notes = *r.request.tracks[0].notes;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 21);
    EXPECT_FLOAT_EQ(notes[0].velocity, 1.0f / 127.0f);
    EXPECT_EQ(r.request.tracks[0].instrument.model, synth::InstrumentModel::Piano);
    // At 1920 ticks a second, 0.36 s is 691.2 ticks, so the note gets 691. With this tail the clip
    // has 40126 frames, five fewer than an exact 0.91 s would give.
    EXPECT_EQ(r.options.tail_seconds, 0.55f);
    // 0.5 × 1.55 = 0.775 passes the limit unchanged.
    EXPECT_FLOAT_EQ(clip->audio()->samples[0], 0.775f);
    // The note ends on the tick at 0.36 s: 691 ticks of 960 per beat at 120 BPM.
    EXPECT_EQ(clip->audio()->samples.size(), 2 * frame_of(691.0 / 1920.0 + 0.55));
}

TEST(SoundRender, SilenceCancelAndFailure) {
    Recorded r;
    const auto silent = render_notes(one_second_score(), project::Patch::Synth, nullptr, false, fake(r, 1000, 0.0f));
    ASSERT_TRUE(silent.has_value());
    // Silence keeps a gain of 1 instead of dividing by an RMS of zero, so no sample turns into
    // not-a-number.
    for (const float x : silent->audio()->samples) ASSERT_EQ(x, 0.0f);

    const auto flag = CancelFlag::create();
    (void)flag->cancel();
    // This flag is set before the render starts; the one below is set in the middle of it.
    const auto cancelled = render_notes(one_second_score(), project::Patch::Synth, flag.get(), false, fake(r, 10, 0.0f));
    EXPECT_EQ(cancelled.error().kind, engine::ErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().detail, "Operation cancelled.");

    // A flag set while the synthesizer runs stops it with its own text; the job reads the flag.
    const OfflineRenderer stopped = [](float, synth::EngineRequest, const std::optional<fx::EffectGraphDocument>&,
                                       const synth::OfflineRenderOptions&, const CancelFlag* cancel) {
        (void)const_cast<CancelFlag*>(cancel)->cancel();
        // The synthesizer reports the stop as invalid input. Passed on as it is, a cancelled job
        // would look like a bad request, so the flag must outrank the error.
        return std::expected<pcm::AudioBuffer, synth::OfflineRenderError>(
            std::unexpected(synth::OfflineRenderError::invalid_input(synth::render_cancelled_text)));
    };
    const auto running = CancelFlag::create();
    EXPECT_EQ(render_notes(one_second_score(), project::Patch::Synth, running.get(), false, stopped).error(),
              engine::EngineError::cancelled());
}

TEST(SoundRender, RealRenderIsRepeatable) {
    // Two renders of a short score through the real synthesizer and chain are bit-identical.
    project::Project p = one_second_score();
    (void)p.add_note_at(0, p.clock.ppq(), 64, project::Hand::Right, 80);
    (void)p.add_note_at(0, p.clock.ppq(), 67, project::Hand::Right, 80);
    for (const auto patch : {project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth}) {
        // With no renderer argument, render_notes uses its default one.
        const auto a = render_notes(p, patch, nullptr, false);
        const auto b = render_notes(p, patch, nullptr, false);
        ASSERT_TRUE(a.has_value()) << a.error().detail;
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(a->audio()->samples, b->audio()->samples);
        // Two silent buffers would be equal too, so the peak must show that there is sound. The
        // upper bound is the ceiling of the soft limiter.
        float peak = 0.0f;
        for (const float x : a->audio()->samples) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f);
        EXPECT_LE(peak, 0.95f);
    }
}

}  // namespace
}  // namespace velmora::sound
