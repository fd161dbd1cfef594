#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_spectrum.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/mpe/mpe_receiver.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

using synth::testing_support::cents_off;
using synth::testing_support::first_cycle_hz;
using synth::testing_support::key_hz;
using synth::testing_support::level_near;
using synth::testing_support::peak_hz;
using synth::testing_support::render_left;

constexpr float rate = 48000.0f;
const char* const precisions[] = {"binary32", "binary64"};

// A sine through a VCA whose gain is 0.25 plus the note's pressure and timbre, so that the
// pitch shows the bend and the level the other two. Polyphonic unless `mono`.
ModularProgram expressive_sine(bool binary64, bool mono = false) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    const auto perf = b.node(NodeKind::performance());
    const auto vca = b.node(NodeKind::vca());
    b.set(vca, RoleId::Bias, 0.25);
    b.edge(osc, vca, 0).edge(perf, vca, 1, 4).edge(perf, vca, 1, 7).edge(vca, b.node(NodeKind::output()));
    b.keys(21, 108);
    if (mono) b.mono(0);
    ModularProgram program = b.build().value();
    return binary64 ? synth::testing::widened(std::move(program)) : program;
}

std::unique_ptr<ModularInstrument> host(const ModularProgram& program, std::uint32_t voices = 4) {
    return ModularInstrument::build(std::make_shared<const ModularProgram>(program), rate, voices,
                                    &synth::testing::stand_in_assets());
}

PerformanceEvent start(std::uint64_t id, std::uint8_t key, float velocity = 0.8f, ExpressionControls e = {}) {
    PerformanceEvent::NoteOn on;
    on.expression = e;
    on.note_id = id;
    on.key = key;
    on.velocity = velocity;
    return {on};
}

PerformanceEvent expression(std::uint64_t id, ExpressionControls e) { return {PerformanceEvent::Expression{id, e}}; }

// Two identified notes, C4 and G4; one per-note update to C4 moves C4 alone: its pitch by the
// bend, its level by pressure or timbre, while G4 keeps its pitch and level.
TEST(IdentifiedNotes, PerNoteExpressionMovesOnlyItsVoice) {
    struct Row {
        const char* name;
        ExpressionControls update;
        double c4_key;     // where C4 sounds after the update
        double c4_level;   // its level after the update over before
    };
    const Row rows[] = {
        {"bend", {2.0f, 0.0f, 0.0f, 0.0f}, 62.0, 1.0},
        {"pressure", {0.0f, 0.5f, 0.0f, 0.0f}, 60.0, 3.0},
        {"timbre", {0.0f, 0.0f, 0.0f, 0.5f}, 60.0, 3.0},
    };
    for (const bool binary64 : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(precisions[binary64]) + " " + r.name);
            auto instrument = host(expressive_sine(binary64));
            ASSERT_TRUE(instrument->accepts_identified_notes());
            ASSERT_TRUE(instrument->handle_event(start(1, 60)));
            ASSERT_TRUE(instrument->handle_event(start(2, 67)));
            (void)render_left(*instrument, 9600);
            const std::vector<float> before = render_left(*instrument, 16384);
            ASSERT_TRUE(instrument->handle_event(expression(1, r.update)));
            (void)render_left(*instrument, 4800);
            const std::vector<float> after = render_left(*instrument, 16384);
            const double c4 = key_hz(r.c4_key), g4 = key_hz(67.0);
            EXPECT_NEAR(cents_off(peak_hz(after, c4), c4), 0.0, 1.0);
            EXPECT_NEAR(cents_off(peak_hz(after, g4), g4), 0.0, 1.0);
            EXPECT_NEAR(level_near(after, c4) / level_near(before, key_hz(60.0)), r.c4_level, 0.03 * r.c4_level);
            EXPECT_NEAR(level_near(after, g4) / level_near(before, g4), 1.0, 0.01);
        }
    }
}

// The first expression set ramps to a per-note update; the second set of an extended start
// jumps to its values, and a record update ramps it. Read from the first cycle after each event.
TEST(IdentifiedNotes, ExpressionRampsAndJumpsAsThePartSays) {
    for (const bool binary64 : {false, true}) {
        for (const bool mono : {false, true}) {
            SCOPED_TRACE(std::string(precisions[binary64]) + (mono ? " mono" : " pool"));
            auto instrument = host(expressive_sine(binary64, mono));
            PerformanceEvent::NoteOnExtended on{std::get<PerformanceEvent::NoteOn>(start(5, 64).body), {3.0f, 0, 0, 0}};
            ASSERT_TRUE(instrument->handle_event({on}));
            // The second set starts at +3 semitones: the first cycle is already there.
            EXPECT_NEAR(cents_off(first_cycle_hz(render_left(*instrument, 480)), key_hz(67.0)), 0.0, 5.0);
            (void)render_left(*instrument, 4800);
            // A record update ramps the second set (5 ms): the first cycle lies between.
            ASSERT_TRUE(instrument->handle_event({PerformanceEvent::NoteRecord{5, {5.0f, 0, 0, 0}}}));
            const double ramping = first_cycle_hz(render_left(*instrument, 480));
            EXPECT_GT(ramping, key_hz(67.2));
            EXPECT_LT(ramping, key_hz(68.8));
            (void)render_left(*instrument, 4800);
            EXPECT_NEAR(cents_off(first_cycle_hz(render_left(*instrument, 480)), key_hz(69.0)), 0.0, 5.0);
            // The first set ramps as well and adds to the second.
            ASSERT_TRUE(instrument->handle_event(expression(5, {-2.0f, 0, 0, 0})));
            const double first_set = first_cycle_hz(render_left(*instrument, 480));
            EXPECT_LT(first_set, key_hz(68.8));
            EXPECT_GT(first_set, key_hz(67.2));
            (void)render_left(*instrument, 4800);
            EXPECT_NEAR(cents_off(peak_hz(render_left(*instrument, 16384), key_hz(67.0)), key_hz(67.0)), 0.0, 1.0);
            // An id no voice carries finds nothing.
            EXPECT_FALSE(instrument->handle_event(expression(6, {1.0f, 0, 0, 0})));
        }
    }
}

// Starts and releases by id through the bank's dispatch, pool and mono alike.
TEST(IdentifiedNotes, StartsAndReleasesGoByTheirIds) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        auto instrument = host(expressive_sine(false, mono));
        EXPECT_FALSE(instrument->handle_event(start(1, 10)));  // no tuned frequency
        EXPECT_FALSE(instrument->is_note_id_active(1));
        ASSERT_TRUE(instrument->handle_event(start(1, 60)));
        EXPECT_FALSE(instrument->handle_event(start(1, 62)));  // the id already sounds
        EXPECT_TRUE(instrument->is_note_id_active(1));
        EXPECT_TRUE(instrument->handle_event(start(1, 60, 0.002f)));  // velocity 0 of 127: a release
        (void)render_left(*instrument, 480);
        EXPECT_TRUE(instrument->voice(0).releasing());
        // Kept for hold group 3 until that group goes.
        ASSERT_TRUE(instrument->handle_event(start(2, 64)));
        EXPECT_TRUE(instrument->handle_event({PerformanceEvent::NoteOffExtended{1, 3, 2}}));
        (void)render_left(*instrument, 480);
        EXPECT_TRUE(instrument->is_note_id_active(2));
        EXPECT_TRUE(instrument->handle_event({PerformanceEvent::SustainRelease{4}}));
        EXPECT_TRUE(instrument->is_note_id_active(2));
        EXPECT_TRUE(instrument->handle_event({PerformanceEvent::SustainRelease{3}}));
        (void)render_left(*instrument, 96000);
        EXPECT_FALSE(instrument->is_note_id_active(2));
        EXPECT_TRUE(instrument->is_silent());
        ASSERT_TRUE(instrument->handle_event(start(3, 60)));
        EXPECT_TRUE(instrument->handle_event({PerformanceEvent::NoteOffById{3}}));
        EXPECT_FALSE(instrument->handle_event({PerformanceEvent::NoteOffById{9}}));
    }
}

// The engine's MPE receiver turns member channels into identified notes of the modular track:
// a member bend and a member's channel pressure reach only the note of that channel.
TEST(IdentifiedNotes, MpeMemberChannelsMoveOnlyTheirNotes) {
    for (const bool binary64 : {false, true}) {
        SCOPED_TRACE(precisions[binary64]);
        EngineRequest request;
        request.initial_action = PlaybackAction::play();
        TrackSpec track;
        track.instrument.model = InstrumentModel::ModularPatch;
        track.instrument.assets.modular_program = std::make_shared<const ModularProgram>(expressive_sine(binary64));
        track.polyphony = 4;
        request.tracks.push_back(track);
        auto built = InstrumentContract::construct(std::move(request), rate, std::nullopt, &instrument_factory::build);
        ASSERT_TRUE(built.has_value());
        Engine& engine = *built;
        ASSERT_TRUE(engine.attach_receiver(0, MpeReceiver(15, 0, 1, 0, 0)));
        const auto midi = [&](std::uint32_t message) { engine.apply_command({EngineCommand::Midi{message, 0}}); };
        const auto play = [&](std::size_t frames) {
            std::vector<float> left(frames), right(frames);
            for (std::size_t done = 0; done < frames; done += 256) {
                const std::size_t n = std::min<std::size_t>(256, frames - done);
                engine.render(std::span(left).subspan(done, n), std::span(right).subspan(done, n));
            }
            return left;
        };
        midi(mpe::message(1, 1, 60, 100));
        midi(mpe::message(1, 2, 67, 100));
        (void)play(9600);
        const std::vector<float> before = play(16384);
        midi(mpe::bend(1, 8192 + 8192 / 24));  // +2 of the members' 48 semitones
        midi(mpe::message(5, 2, 16));           // pressure 16/127 on G4's channel
        (void)play(4800);
        const std::vector<float> after = play(16384);
        const double d4 = key_hz(62.0), g4 = key_hz(67.0);
        EXPECT_NEAR(cents_off(peak_hz(after, d4), d4), 0.0, 1.0);
        EXPECT_NEAR(cents_off(peak_hz(after, g4), g4), 0.0, 1.0);
        EXPECT_NEAR(level_near(after, d4) / level_near(before, key_hz(60.0)), 1.0, 0.02);
        // Member channels start at timbre 64/127.
        const double timbre = 64.0 / 127.0;
        EXPECT_NEAR(level_near(after, g4) / level_near(before, g4), (0.25 + timbre + 16.0 / 127.0) / (0.25 + timbre), 0.02);
        midi(mpe::message(0, 1, 60));
        const auto& shell = dynamic_cast<const SustainAdapter&>(*engine.tracks()[0].instrument);
        const auto& modular = dynamic_cast<const ModularInstrument&>(shell.inner());
        EXPECT_EQ(modular.active_voice_count(), 2u);  // C4 rings in its release
        EXPECT_TRUE(modular.voice(0).releasing() != modular.voice(1).releasing());
    }
}

}  // namespace
}  // namespace velmora::synth::modular
