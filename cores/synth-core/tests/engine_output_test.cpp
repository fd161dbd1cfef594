/*
 * Drives Engine::render through fakes and checks the samples it writes, the report it leaves and
 * the values it publishes in its shared block. A test fills an EngineRequest, moves a list of
 * instruments into build_engine next to it, the n-th instrument playing the n-th track, and then
 * renders into buffers of its own. Raw pointers taken before the move let it read an instrument's
 * counters afterwards, so they may be used only while the engine is alive. The cases cover the
 * master stage, latency alignment between tracks, a staged instrument that stops mid-call, and the
 * bookkeeping after a run of calls.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth::test {
namespace {

// One track whose instrument adds `level` to every frame; gains at 1.
Engine constant_engine(float level, RecordingInstrument** out = nullptr) {
    auto instrument = std::make_unique<RecordingInstrument>();
    instrument->level = level;
    // The pointer is taken before the move below, because afterwards the local unique_ptr is null.
    // It does not own the instrument and must not outlive the returned engine.
    if (out != nullptr) *out = instrument.get();
    EngineRequest request;
    request.tracks.emplace_back();
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(instrument));
    return build_engine(std::move(request), std::move(list));
}

TEST(EngineMasterStage, SoftClipsAboveOneHalfAndZerosNonFiniteOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Pairs of input level and expected output. Up to 0.5 the level passes unchanged; above it the
    // listed values fit 0.5 + 0.5·tanh((x − 0.5) / 0.5), so 0.75 gives 0.5 + 0.5·tanh(0.5) =
    // 0.7310586 and 10 rounds to 1. The negative case mirrors the positive one. NaN and infinity
    // become 0 rather than being clipped to 1.
    const std::pair<float, float> cases[] = {
        {0.5f, 0.5f}, {0.25f, 0.25f}, {-0.75f, -0.7310586f}, {0.75f, 0.7310586f}, {10.0f, 1.0f},
        {nan, 0.0f},  {std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        Engine engine = constant_engine(in);
        // The 9.0 prefill is a value no case expects, so a frame that render failed to overwrite
        // would show up in the comparison.
        std::vector<float> left(64, 9.0f);
        std::vector<float> right(64, 9.0f);
        engine.render(left, right);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_NEAR(left[i], out, 1e-6f);
            ASSERT_NEAR(right[i], out, 1e-6f);
        }
        if (in == 10.0f || in == 0.5f) {
            EXPECT_EQ(left[0], out);  // exactly, not only near
        }
    }
}

TEST(EngineMasterStage, RendersTheShorterBufferAndZerosTheRest) {
    RecordingInstrument* instrument = nullptr;
    Engine engine = constant_engine(0.25f, &instrument);
    // The lengths differ on purpose: min(512, 300) = 300 frames are rendered, and the remaining
    // 212 frames of the longer side must be cleared, not left at 7.
    std::vector<float> left(512, 7.0f);
    std::vector<float> right(300, 7.0f);
    engine.render(left, right);
    EXPECT_EQ(instrument->frame, 300u);
    for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(left[i], 0.25f);
    for (std::size_t i = 300; i < 512; ++i) ASSERT_EQ(left[i], 0.0f);
    EXPECT_EQ(engine.last_render_report().frames_rendered, 300u);
    EXPECT_TRUE(engine.last_render_report().completed());

    // An empty call still counts as a render, in the engine and in the shared counters, but the
    // instrument does not advance beyond frame 300.
    engine.render({}, {});
    EXPECT_EQ(engine.render_count(), 2u);
    EXPECT_EQ(engine.shared()->counters.render_count, 2u);
    EXPECT_EQ(instrument->frame, 300u);
    EXPECT_TRUE(engine.rendering_started());
}

TEST(EngineMasterStage, MasterChainSeesTheTempoAndAddsItsLatency) {
    Engine engine = constant_engine(0.25f);
    EXPECT_EQ(engine.output_latency(), 0u);
    auto chain = std::make_unique<testing::PassThroughChain>(64);
    testing::PassThroughChain* raw = chain.get();
    ASSERT_TRUE(engine.install_master_chain(std::move(chain)));
    EXPECT_EQ(engine.output_latency(), 64u);
    // The chain's latency has to show in the shared block as soon as the install returns, before a
    // first render.
    EXPECT_EQ(engine.shared()->master_latency, 64u);
    std::vector<float> left(32);
    std::vector<float> right(32);
    engine.render(left, right);
    EXPECT_EQ(raw->tempo_bpm(), 120.0);
    // Latency is only reported here, not applied: frame 31 lies before the declared 64 frames and
    // already carries the full level.
    EXPECT_EQ(left[31], 0.25f);
    // By now a chain is in place and a render has run, so this refusal covers both conditions
    // together and does not tell them apart.
    EXPECT_FALSE(engine.install_master_chain(std::make_unique<testing::PassThroughChain>(0)));
}

// Track 0 has 10 frames of latency, so track 1 is delayed by a 10-frame line.
TEST(EngineLatency, DelayLineKeepsTheEngineSoundingAfterItsInstrumentFallsSilent) {
    auto late = std::make_unique<RecordingInstrument>();
    late->latency = 10.0f;
    // Keeps this track at zero, as it has no notes. The samples checked below then come from the
    // second track alone.
    late->silent_when_idle = true;
    auto voiced = std::make_unique<RecordingInstrument>();
    voiced->silent_when_idle = true;
    voiced->level = 0.125f;
    RecordingInstrument* raw = voiced.get();
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.tracks.emplace_back();
    request.tracks.push_back(track_with({note(0, 4)}));
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(late));
    list.push_back(std::move(voiced));
    Engine engine = build_engine(std::move(request), std::move(list));
    // The common latency is the larger of the two own latencies, 10 and 0. Only a track below it
    // needs a delay line, hence one on track 1 and none on track 0.
    EXPECT_EQ(engine.shared()->common_latency, 10.0f);
    EXPECT_EQ(engine.output_latency(), 10u);
    ASSERT_TRUE(engine.tracks()[1].alignment.line());
    EXPECT_FALSE(engine.tracks()[0].alignment.line());

    // Blocks of 8 frames are shorter than the 10-frame delay, so the first call ends after the
    // instrument has finished but before its sound has left the line.
    std::vector<float> left(8);
    std::vector<float> right(8);
    engine.render(left, right);  // the note sounds for frames 0..3, then goes silent
    EXPECT_EQ(raw->active_voice_count(), 0u);
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
    // No voice is active and the output was all zeros, yet the four delayed frames are still to
    // come. A silence test based on voices or on the last block alone would cut them off.
    EXPECT_FALSE(engine.is_silent());
    engine.render(left, right);  // frames 8..15: the delayed note appears at 10..13
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0.125f, 0.125f, 0.125f, 0.125f, 0, 0}));
    // The last delayed frame left at 13, so by the end of frame 15 nothing is pending.
    EXPECT_TRUE(engine.is_silent());
}

TEST(EngineLatency, FixedModelsNeedNoDelay) {
    EngineRequest request;
    request.tracks.resize(2);
    Engine engine = build_engine(std::move(request), {});
    EXPECT_EQ(engine.output_latency(), 0u);
    EXPECT_EQ(engine.shared()->common_latency, 0.0f);
    // Equal latencies leave nothing to align, so the tracks get no alignment at all, not a line of
    // length zero.
    for (const Track& t : engine.tracks()) EXPECT_EQ(t.alignment.kind(), AlignmentKind::None);
}

// One way for the staged instrument to stop. fail_at and saturate_at are frame numbers, with all
// bits set meaning a frame these renders never reach; the other fields are what the report must
// then contain.
struct StagedCase {
    const char* name;
    std::uint64_t fail_at;
    std::uint64_t saturate_at;
    std::uint32_t status;
    std::uint64_t detail;
    std::uint8_t reason;
};

TEST(EngineStaged, FailingFrameEndsTheCallWithItsReport) {
    const StagedCase cases[] = {
        {"frame fails", 300, ~std::uint64_t{0}, 5, 0xfeed, 3},
        {"statistics stop", ~std::uint64_t{0}, 300, 0, 0, statistics_stop_reason},
        {"first frame fails", 0, ~std::uint64_t{0}, 5, 0xfeed, 3},
    };
    for (const StagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto staged = std::make_unique<StagedFake>();
        staged->fail_at = c.fail_at;
        staged->saturate_at = c.saturate_at;
        StagedFake* raw = staged.get();
        RecordingInstrument* plain = nullptr;
        {
            auto first = std::make_unique<RecordingInstrument>();
            plain = first.get();
            EngineRequest request;
            request.tracks.resize(2);
            std::vector<std::unique_ptr<Instrument>> list;
            list.push_back(std::move(first));
            list.push_back(std::move(staged));
            Engine engine = build_engine(std::move(request), std::move(list));
            // The frame at which the call must stop, whichever trigger comes first: 300, 300 and 0
            // for the three cases. With 0 nothing is kept and the whole buffer must be zero.
            const std::uint64_t k = std::min(c.fail_at, c.saturate_at);

            std::vector<float> left(512, 3.0f);
            std::vector<float> right(512, 3.0f);
            engine.render(left, right);
            for (std::size_t i = 0; i < 512; ++i) {
                ASSERT_EQ(left[i], i < k ? 0.25f : 0.0f) << i;
                ASSERT_EQ(right[i], i < k ? 0.25f : 0.0f) << i;
            }
            const RenderReport& report = engine.last_render_report();
            EXPECT_FALSE(report.completed());
            EXPECT_EQ(report.status, RenderStatus::TrackStopped);
            EXPECT_EQ(report.track_index, 1u);
            // A failing frame passes on its own status, detail and reason. The statistics stop has
            // no failure to pass on, so status and detail stay 0 and only the reason identifies
            // it.
            EXPECT_EQ(report.failure_status, c.status);
            EXPECT_EQ(report.failure_detail, c.detail);
            EXPECT_EQ(report.failure_reason, c.reason);
            EXPECT_EQ(report.stop_frame, k);
            EXPECT_EQ(report.frames_rendered, k);
            // Every frame stepped counts, the failing one included.
            EXPECT_EQ(report.statistics.counters[0], k + 1);
            EXPECT_EQ(engine.shared()->failures.load(), 1u);
            EXPECT_EQ(raw->aborts, 1);
            EXPECT_EQ(plain->frame, k);  // the plain track renders exactly the kept frames

            // With both triggers moved out of reach the same engine renders a full block again. A
            // stop therefore ends one call only, and the failure count keeps its 1 instead of
            // being reset or raised.
            raw->fail_at = raw->saturate_at = ~std::uint64_t{0};
            engine.render(left, right);
            EXPECT_TRUE(engine.last_render_report().completed());
            EXPECT_EQ(engine.last_render_report().frames_rendered, 512u);
            EXPECT_EQ(engine.shared()->failures.load(), 1u);
        }
    }
}

TEST(EngineStagedDeathTest, SourceOfTheWrongLengthStops) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<bool, const char*> cases[] = {{true, "^staged source prefix length\n$"},
                                                  {false, "^staged stereo prefix length\n$"}};
    for (auto [left_side, text] : cases) {
        // The engine is built inside the statement, so it exists only in the child that dies. The
        // anchored patterns tie each shortened side to its own message.
        EXPECT_DEATH(
            {
                auto staged = std::make_unique<StagedFake>();
                (left_side ? staged->short_left : staged->short_right) = 1;
                EngineRequest request;
                request.tracks.resize(1);
                std::vector<std::unique_ptr<Instrument>> list;
                list.push_back(std::move(staged));
                Engine engine = build_engine(std::move(request), std::move(list));
                std::vector<float> left(16);
                std::vector<float> right(16);
                engine.render(left, right);
            },
            text);
    }
}

TEST(EngineBookkeeping, EachCallPublishesPositionClockAndVoices) {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.transport = TransportSpec{2.0, 60.0, true};
    // Both notes last 100000 frames and so are still held after the 48000 rendered, which gives
    // the two active voices expected below.
    request.tracks.push_back(track_with({note(0, 100000, 60), note(0, 100000, 64)}));
    Engine engine = build_engine(std::move(request), {});
    // 48000 frames in blocks of 480 make the 100 render calls checked below.
    render_frames(engine, 48000, 480);
    const EngineShared& shared = *engine.shared();
    EXPECT_EQ(shared.counters.position, 48000u);
    EXPECT_EQ(shared.counters.playing, 1u);
    EXPECT_EQ(shared.counters.active_voices, 2u);
    EXPECT_EQ(shared.counters.render_count, 100u);
    EXPECT_EQ(shared.beat, 3.0);  // one second at 60 beats per minute from beat 2
    EXPECT_EQ(shared.tempo_bpm, 60.0);
    EXPECT_EQ(shared.running, 1u);
    EXPECT_FALSE(shared.counters.work);  // no work limits, nothing estimated
}

}  // namespace
}  // namespace velmora::synth::test
