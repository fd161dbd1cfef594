/*
 * Builds engines through `InstrumentContract::construct` with `FakeFactory::build` as the
 * instrument source, then checks the finished engine on one side and the factory's log on the
 * other. The factory keeps its state in statics, so it is reset before each build; without that,
 * queued instruments, log entries or a failure index would leak from one case into the next. The
 * first tests cover how a request's values are limited or defaulted, the middle ones what is taken
 * from the tracks, and the last ones failure: an error value when a budget is given, a process
 * stop when none is.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"

namespace velmora::synth::test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// 2^53, up to which a double holds every integer. The next double above it is 2^53 + 2, which is
// why the transport cases step by 2.0 to get just past the limit.
constexpr double two_53 = 9007199254740992.0;

// For requests that must build, as the result is unwrapped. The reset also empties the queue and
// clears `fail_at`, so each track gets a default `RecordingInstrument`; to supply particular
// instruments, call the contract directly.
Engine construct(EngineRequest request, float rate = 48000.0f) {
    FakeFactory::reset();
    auto engine = InstrumentContract::construct(std::move(request), rate, std::nullopt, &FakeFactory::build);
    EXPECT_TRUE(engine.has_value());
    return std::move(*engine);
}

TEST(EngineConstruction, SampleRateIsClampedAndRounded) {
    // NaN selects 48000 rather than a bound, and other rates are held within 8000 to 384000.
    // Halves round up: 44100.5 becomes 44101, where rounding half to even would give 44100.
    const std::pair<float, float> cases[] = {
        {nan, 48000.0f}, {0.0f, 8000.0f}, {1e6f, 384000.0f}, {44100.4f, 44100.0f}, {44100.5f, 44101.0f},
    };
    for (auto [requested, rate] : cases) {
        SCOPED_TRACE(requested);
        EngineRequest request;
        // The factory is asked once per track, so without a track the log would stay empty and the
        // rate handed to instruments could not be checked.
        request.tracks.emplace_back();
        FakeFactory::reset();
        auto engine = InstrumentContract::construct(std::move(request), requested, std::nullopt, &FakeFactory::build);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->sample_rate(), rate);
        EXPECT_EQ(engine->transport().sample_rate, static_cast<double>(rate));
        ASSERT_EQ(FakeFactory::log.size(), 1u);
        EXPECT_EQ(FakeFactory::log[0].sample_rate, rate);
        EXPECT_FALSE(FakeFactory::log[0].with_budget);
        EXPECT_FALSE(FakeFactory::log[0].option);
    }
}

TEST(EngineConstruction, GainsAndVoiceLimitAreClamped) {
    // NaN becomes unity gain, and the rest is held within 0 to 4. Master and track gain get the
    // same input, so both must follow the same rule.
    const std::pair<float, float> gains[] = {{nan, 1.0f}, {-3.0f, 0.0f}, {9.0f, 4.0f}, {0.5f, 0.5f}};
    for (auto [requested, gain] : gains) {
        SCOPED_TRACE(requested);
        EngineRequest request;
        request.master_gain = requested;
        request.tracks.emplace_back().gain = requested;
        Engine engine = construct(std::move(request));
        EXPECT_EQ(engine.master_gain(), gain);
        // Current and target must agree from the start, so that no ramp is pending before the
        // first block.
        EXPECT_EQ(engine.master_gain_smoother().current, gain);
        EXPECT_EQ(engine.master_gain_smoother().target, gain);
        EXPECT_EQ(engine.tracks()[0].gain, gain);
        EXPECT_EQ(engine.tracks()[0].gain_smoother.current, gain);
        EXPECT_EQ(engine.tracks()[0].gain_smoother.target, gain);
    }
    // Zero means the default of 128 and is not raised to the minimum; 3 is raised to 8 and 5000
    // cut to 1024.
    const std::pair<std::uint64_t, std::uint64_t> limits[] = {{0, 128}, {3, 8}, {5000, 1024}, {48, 48}};
    for (auto [requested, limit] : limits) {
        EngineRequest request;
        request.voice_limit = requested;
        EXPECT_EQ(construct(std::move(request)).voice_limit(), limit) << requested;
    }
}

TEST(EngineConstruction, TransportIsTakenWholeOrDefaultedWhole) {
    struct Case {
        std::optional<TransportSpec> spec;
        double beat;
        double tempo;
        std::uint8_t running;
    };
    // One bad value discards the whole spec: a beat of 4.0 with tempo 0.0 yields beat 0, tempo 120
    // and running. A missing running flag does the same, even beside a good beat and tempo. A
    // missing beat or tempo only takes its own default, as the last two rows show. The accepted
    // ends are a beat of 2^53 either way and a tempo of 1e6.
    const Case cases[] = {
        {std::nullopt, 0.0, 120.0, 1},
        {TransportSpec{two_53, 90.0, false}, two_53, 90.0, 0},
        {TransportSpec{two_53 + 2.0, 90.0, false}, 0.0, 120.0, 1},
        {TransportSpec{-two_53, 1e6, false}, -two_53, 1e6, 0},
        {TransportSpec{4.0, 0.0, false}, 0.0, 120.0, 1},
        {TransportSpec{4.0, -1.0, false}, 0.0, 120.0, 1},
        {TransportSpec{4.0, 1000001.0, false}, 0.0, 120.0, 1},
        {TransportSpec{4.0, std::nan(""), false}, 0.0, 120.0, 1},
        {TransportSpec{std::nan(""), 90.0, false}, 0.0, 120.0, 1},
        {TransportSpec{4.0, 90.0, std::nullopt}, 0.0, 120.0, 1},
        {TransportSpec{std::nullopt, std::nullopt, false}, 0.0, 120.0, 0},
        {TransportSpec{std::nullopt, 60.0, true}, 0.0, 60.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beat);
        EngineRequest request;
        request.transport = c.spec;
        Engine engine = construct(std::move(request));
        EXPECT_EQ(engine.transport().anchor_beat, c.beat);
        EXPECT_EQ(engine.transport().tempo_bpm, c.tempo);
        EXPECT_EQ(engine.transport().running, c.running);
        EXPECT_EQ(engine.transport().frames, uint128{0});
        // The shared block must already match the transport here, before anything has been
        // rendered.
        EXPECT_EQ(engine.shared()->beat, c.beat);
        EXPECT_EQ(engine.shared()->tempo_bpm, c.tempo);
        EXPECT_EQ(engine.shared()->running, c.running);
    }
}

TEST(EngineConstruction, InitialActionSetsLoopPlayOrPosition) {
    struct Case {
        PlaybackAction action;
        bool loop_active;
        bool playing;
        std::uint64_t position;
    };
    // A loop neither starts playback nor moves the position, which stays 0 and not 100. An empty
    // loop, 500 to 500, is left inactive. Seeking moves the position without playing.
    const Case cases[] = {
        {PlaybackAction::loop(100, 200), true, false, 0},  {PlaybackAction::loop(500, 500), false, false, 0},
        {PlaybackAction::play(), false, true, 0},          {PlaybackAction::seek(777), false, false, 777},
        {PlaybackAction::stop(), false, false, 0},         {PlaybackAction::loop_off(), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action.kind));
        EngineRequest request;
        request.initial_action = c.action;
        Engine engine = construct(std::move(request));
        EXPECT_EQ(engine.loop().active, c.loop_active);
        EXPECT_EQ(engine.playing(), c.playing);
        EXPECT_EQ(engine.position(), c.position);
    }
}

TEST(EngineConstruction, TracksCopyTheirNotesAndTheSharedBlockDescribesThem) {
    EngineRequest request;
    request.tracks.push_back(track_with({note(0, 10), note(5, 1000, 61)}));
    request.tracks.emplace_back().content_end_frame = 99999;  // no notes: does not count
    request.tracks.back().instrument.model = InstrumentModel::Piano;
    request.tracks.back().polyphony = 1ull << 40;
    Engine engine = construct(std::move(request));
    // The second note ends last, at 5 + 1000 = 1005. The larger 99999 belongs to the track without
    // notes.
    EXPECT_EQ(engine.declared_content_end(), 1005u);
    ASSERT_EQ(engine.tracks().size(), 2u);
    EXPECT_EQ(engine.tracks()[0].schedule.notes().size(), 2u);
    EXPECT_EQ(engine.tracks()[1].schedule.content_end_frame(), 0u);
    EXPECT_EQ(engine.tracks()[0].schedule.pending_releases(), 0u);
    const EngineShared& shared = *engine.shared();
    // The per-track vectors hold one entry for each track, in track order, hence two zeros.
    EXPECT_EQ(shared.accepts_identified_notes, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(shared.accepts_expression, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(shared.receivers.empty());
    EXPECT_EQ(shared.work_profiles.size(), 2u);
    EXPECT_EQ(shared.program_generations, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(shared.failures.load(), 0u);
    EXPECT_EQ(shared.master_latency, 0u);
    // `shared` above is a plain reference to the block and adds no owner, so the engine must be
    // the only holder.
    EXPECT_EQ(engine.shared().use_count(), 1);
    EXPECT_FALSE(engine.memory_budget());
    EXPECT_EQ(engine.master_left(), (std::array<float, 256>{}));

    // A request without tracks is valid and gives an engine with no latency that reports silence.
    EngineRequest empty;
    Engine none = construct(std::move(empty));
    EXPECT_TRUE(none.tracks().empty());
    EXPECT_EQ(none.output_latency(), 0u);
    EXPECT_TRUE(none.shared()->accepts_expression.empty());
    EXPECT_TRUE(none.is_silent());
}

TEST(EngineConstruction, FactoryReceivesModelAndSaturatedPolyphony) {
    EngineRequest request;
    request.tracks.emplace_back().instrument.model = InstrumentModel::Fm;
    request.tracks.back().polyphony = 1ull << 40;
    request.tracks.emplace_back().polyphony = 12;
    FakeFactory::reset();
    ASSERT_TRUE(InstrumentContract::construct(std::move(request), 44100.0f, std::nullopt, &FakeFactory::build));
    ASSERT_EQ(FakeFactory::log.size(), 2u);
    EXPECT_EQ(FakeFactory::log[0].model, InstrumentModel::Fm);
    // 2^40 does not fit in 32 bits and its low 32 bits are zero, so plain truncation would ask for
    // no voices at all. It must saturate instead.
    EXPECT_EQ(FakeFactory::log[0].polyphony, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(FakeFactory::log[1].polyphony, 12u);
}

TEST(EngineConstruction, BudgetedFailureReleasesEveryTrackBuiltBefore) {
    const dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    EngineRequest request;
    request.tracks.resize(4);
    FakeFactory::reset();
    // Builds count from 0: tracks 0 and 1 succeed, the third fails and the fourth is never
    // requested. The failed call is counted too, hence three builds below.
    FakeFactory::fail_at = 2;
    // `FakeFactory::reset` does not touch this counter, so the test compares with its earlier
    // value instead of zero.
    const int live_before = RecordingInstrument::live;
    auto engine = InstrumentContract::construct(std::move(request), 48000.0f, budget, &FakeFactory::build);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().code, InstrumentBuildErrorCode::Resource);
    EXPECT_EQ(engine.error().resource.code, AdmissionErrorCode::UnsupportedInstrument);
    EXPECT_EQ(debug_form(engine.error()), "Resource(UnsupportedInstrument)");
    EXPECT_EQ(FakeFactory::builds, 3);
    EXPECT_TRUE(FakeFactory::log[0].with_budget);
    EXPECT_EQ(RecordingInstrument::live, live_before);
    EXPECT_EQ(budget.in_use(), (dsp::StorageSize{0, 0}));
}

// Two tracks, the first 10 frames late, so the second needs a 10-frame line from the budget.
std::expected<Engine, InstrumentBuildError> build_with_late_track(const dsp::SynthesisMemoryBudget& budget) {
    auto late = std::make_unique<RecordingInstrument>();
    late->latency = 10.0f;
    EngineRequest request;
    request.tracks.resize(2);
    FakeFactory::reset();
    // Must follow the reset, which clears the queue. Only the first track gets this instrument;
    // the second finds the queue empty and receives a default one with latency 0.
    FakeFactory::queue.push_back(std::move(late));
    auto engine = InstrumentContract::construct(std::move(request), 48000.0f, budget, &FakeFactory::build);
    FakeFactory::reset();
    return engine;
}

TEST(EngineConstruction, BudgetPaysForTheDelayLinesOrRefusesThem) {
    const dsp::SynthesisMemoryBudget roomy({1 << 20, 16});
    {
        auto engine = build_with_late_track(roomy);
        ASSERT_TRUE(engine);
        EXPECT_TRUE(engine->memory_budget());
        // Ten frames in one allocation: the delay line is the whole charge, since the fakes take
        // nothing from the budget. The inner scope then destroys the engine, which must give it
        // all back.
        EXPECT_EQ(roomy.in_use(), (dsp::StorageSize{10 * sizeof(StereoFrame), 1}));
    }
    EXPECT_EQ(roomy.in_use(), (dsp::StorageSize{0, 0}));

    // Eight bytes cannot hold ten frames, while 16 allocations are plenty, so the byte limit is
    // what refuses.
    const dsp::SynthesisMemoryBudget tight({8, 16});
    auto refused = build_with_late_track(tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, InstrumentBuildErrorCode::Resource);
    EXPECT_EQ(refused.error().resource.code, AdmissionErrorCode::LimitExceeded);
    EXPECT_EQ(tight.in_use(), (dsp::StorageSize{0, 0}));
}

class EngineConstructionDeathTest : public ::testing::Test {
protected:
    // In this style the child process runs the test binary anew up to the death statement instead
    // of going on from a bare fork, which matters once other threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EngineConstructionDeathTest, OrdinaryConstructionStopsOnAFactoryError) {
    // The statement runs in a child process, so its changes to the factory's statics do not reach
    // later tests. The pattern is anchored at both ends: nothing else may be printed to stderr.
    EXPECT_DEATH(
        {
            EngineRequest request;
            request.tracks.resize(2);
            FakeFactory::reset();
            FakeFactory::fail_at = 1;
            (void)InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &FakeFactory::build);
        },
        "^ordinary instrument construction has no resource limit\n$");
}

TEST_F(EngineConstructionDeathTest, InvalidInstrumentLatencyStops) {
    // The pattern has no end anchor, so text may follow the number.
    EXPECT_DEATH(
        {
            auto bad = std::make_unique<RecordingInstrument>();
            bad->latency = 70000.0f;
            EngineRequest request;
            request.tracks.resize(1);
            FakeFactory::reset();
            FakeFactory::queue.push_back(std::move(bad));
            (void)InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &FakeFactory::build);
        },
        "^invalid instrument latency: 70000");
}

}  // namespace
}  // namespace velmora::synth::test
