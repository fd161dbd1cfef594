#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth {
namespace {

using test::build_engine;
using test::note;
using test::RecordingInstrument;
using test::render_frames;
using test::track_with;
using Kind = RecordingInstrument::Kind;

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();
constexpr double two53 = 9007199254740992.0;

struct Fixture {
    Engine engine;
    RecordingInstrument* instrument;
};

Fixture one_track(std::vector<ScheduledNote> notes, PlaybackAction action = PlaybackAction::play()) {
    EngineRequest request;
    request.initial_action = action;
    request.tracks.push_back(track_with(std::move(notes)));
    auto instrument = std::make_unique<RecordingInstrument>();
    RecordingInstrument* raw = instrument.get();
    std::vector<std::unique_ptr<Instrument>> instruments;
    instruments.push_back(std::move(instrument));
    return {build_engine(std::move(request), std::move(instruments)), raw};
}

void apply(Engine& engine, EngineCommand::Value value) { engine.apply_command(EngineCommand{std::move(value)}); }

TEST(EngineCommand, GainsAreClampedAndNonFiniteGainsIgnored) {
    struct Case {
        float gain;
        double expected;
    };
    const Case cases[] = {{-1.0f, 0.0}, {7.0f, 4.0}, {nanf, 0.5}, {inff, 0.5}, {2.5f, 2.5}};
    for (const Case& c : cases) {
        Fixture f = one_track({});
        apply(f.engine, EngineCommand::TrackGain{0.5f, 0});
        apply(f.engine, EngineCommand::MasterGain{0.5f});
        apply(f.engine, EngineCommand::TrackGain{c.gain, 0});
        apply(f.engine, EngineCommand::MasterGain{c.gain});
        apply(f.engine, EngineCommand::TrackGain{1.0f, 9});  // no such track
        EXPECT_EQ(f.engine.tracks()[0].gain_smoother.target, c.expected) << c.gain;
        EXPECT_EQ(f.engine.master_gain_smoother().target, c.expected) << c.gain;
    }
}

TEST(EngineCommand, HoldTwiceSendsItsNoteOffsOnce) {
    Fixture f = one_track({note(0, 1000, 60), note(0, 1000, 64)});
    render_frames(f.engine, 256);
    apply(f.engine, EngineCommand::TrackHold{true, 0});
    const auto calls = f.instrument->calls.size();
    EXPECT_EQ(f.instrument->of(Kind::NoteOff).size(), 2u);
    EXPECT_EQ(f.instrument->of(Kind::ReleaseAll).size(), 1u);
    apply(f.engine, EngineCommand::TrackHold{true, 0});
    apply(f.engine, EngineCommand::TrackHold{true, 5});
    EXPECT_EQ(f.instrument->calls.size(), calls);
}

TEST(EngineCommand, LoopRangesPlayAndSeek) {
    Fixture f = one_track({note(0, 1000)}, PlaybackAction::loop_off());
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop(500, 500)});
    EXPECT_FALSE(f.engine.loop().active);
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop(100, 200)});
    EXPECT_TRUE(f.engine.loop().active);
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop_off()});
    EXPECT_FALSE(f.engine.loop().active);

    // Play keeps position 0: the note at frame 0 starts on the first frame.
    apply(f.engine, EngineCommand::Playback{PlaybackAction::play()});
    EXPECT_EQ(f.engine.position(), 0u);
    render_frames(f.engine, 256);
    ASSERT_EQ(f.instrument->of(Kind::NoteOn).size(), 1u);
    EXPECT_EQ(f.instrument->of(Kind::NoteOn)[0].frame, 0u);

    // A seek into the sounding note releases it at once and never starts it again.
    apply(f.engine, EngineCommand::Playback{PlaybackAction::seek(300)});
    ASSERT_EQ(f.instrument->of(Kind::NoteOff).size(), 1u);
    EXPECT_EQ(f.instrument->of(Kind::NoteOff)[0].frame, 256u);
    EXPECT_EQ(f.engine.position(), 300u);
    render_frames(f.engine, 2048);
    EXPECT_EQ(f.instrument->of(Kind::NoteOn).size(), 1u);
    EXPECT_EQ(f.instrument->of(Kind::NoteOff).size(), 1u);
}

TEST(EngineCommand, TransportChecksAndRebase) {
    using T = EngineCommand::Transport;
    {
        Fixture f = one_track({});
        apply(f.engine, T{two53, 90.0, false});
        EXPECT_EQ(f.engine.transport().anchor_beat, two53);
        EXPECT_EQ(f.engine.transport().tempo_bpm, 90.0);
        EXPECT_EQ(f.engine.transport().running, 0);
    }
    for (const T& refused : {T{two53 + 2.0, std::nullopt, false}, T{std::nullopt, 0.0, false},
                             T{1.0, -5.0, true}, T{std::nullopt, 1000001.0, true},
                             T{std::numeric_limits<double>::quiet_NaN(), std::nullopt, true}}) {
        Fixture f = one_track({});
        render_frames(f.engine, 4800);
        const TransportState before = f.engine.transport();
        apply(f.engine, refused);
        EXPECT_EQ(f.engine.transport().frames, before.frames);
        EXPECT_EQ(f.engine.transport().anchor_beat, before.anchor_beat);
        EXPECT_EQ(f.engine.transport().tempo_bpm, before.tempo_bpm);
        EXPECT_EQ(f.engine.transport().running, before.running);
    }
    Fixture f = one_track({});
    render_frames(f.engine, 48000);  // one second at 120 bpm: two beats
    apply(f.engine, T{std::nullopt, 120.0, true});  // same tempo and flag: frames kept
    EXPECT_EQ(f.engine.transport().frames, 48000u);
    apply(f.engine, T{std::nullopt, 60.0, true});
    EXPECT_EQ(f.engine.transport().frames, 0u);
    EXPECT_EQ(f.engine.transport().anchor_beat, 2.0);
    EXPECT_EQ(f.engine.transport().tempo_bpm, 60.0);
    apply(f.engine, T{std::nullopt, std::nullopt, false});  // running off rebases too
    EXPECT_EQ(f.engine.transport().running, 0);
    EXPECT_EQ(f.engine.transport().tempo_bpm, 60.0);
}

TEST(EngineCommand, EffectCommandsReachOnlyInstalledChains) {
    Fixture f = one_track({});
    // Before any chain: nothing to reach, nothing happens.
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 0.5, EffectTarget::master_chain()});
    apply(f.engine, EngineCommand::EffectReset{EffectTarget::track_chain(0)});
    auto chain = std::make_unique<testing::PassThroughChain>(0, std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 1.0, 0.0}});
    testing::PassThroughChain* master = chain.get();
    ASSERT_TRUE(f.engine.install_master_chain(std::move(chain)));
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 0.5, EffectTarget::track_chain(0)});  // no track chain
    EXPECT_EQ(master->parameters()[0].value, 0.0);
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 7.0, EffectTarget::master_chain()});
    EXPECT_EQ(master->parameters()[0].value, 1.0);
    apply(f.engine, EngineCommand::EffectReset{EffectTarget::master_chain()});
    EXPECT_EQ(master->resets(), 1u);
    // The remaining kinds leave the engine as it was.
    for (EngineCommand::Value v : {EngineCommand::Value{EngineCommand::Nop{}}, {EngineCommand::Midi{0x90, 0}},
                                   {EngineCommand::MpeSetup{0}}, {EngineCommand::InstrumentSettings{{}, 3}}}) {
        apply(f.engine, v);
    }
    EXPECT_EQ(f.instrument->calls.size(), 0u);
}

TEST(EngineCommand, ExpressionSettingsAreRememberedOnlyWhereTaken) {
    Fixture f = one_track({});
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.settings = ModularSettingsUpdate{modular::ExpressionUpdate{}};
    apply(f.engine, EngineCommand::InstrumentSettings{spec, 0});
    // The recording fake does not take expression.
    EXPECT_FALSE(f.engine.tracks()[0].has_remembered_expression);
}

}  // namespace
}  // namespace velmora::synth
