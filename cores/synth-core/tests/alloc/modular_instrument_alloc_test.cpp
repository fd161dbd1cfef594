/*
 * Drives modular instruments, directly and through the engine, and expects no heap allocation or
 * free while events and rendering run. Each test builds its program, its instrument or engine, and
 * its buffers before it creates the AllocationCounter, so the cost of construction stays outside
 * the measured span. The loop that follows mixes events picked by block number with render calls,
 * and the counts are read after the loop. Code added between the counter and the expectations must
 * stay off the heap itself, or it is charged to the instrument. The replacement test runs once;
 * the others repeat for binary32 and binary64 programs.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/mpe/mpe_receiver.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The every-kind program through the host in both precisions: notes, pedal, parameters, macros,
// transport, a reset and a second of rendering allocate nothing once the instrument is built.
TEST(ModularInstrumentAllocation, EveryKindRendersASecondWithoutAllocating) {
    for (const bool wide : {false, true}) {
        ModularProgram program = synth::testing::catalogue::every_kind();
        if (wide) {
            // The three precision fields and the stored numbers change together: the loops below
            // rewrite each node value and edge amount as binary64, so the program does not declare
            // one width and carry another.
            program.signal_precision = program.parameter_precision = program.macro_precision = ValuePrecision::Binary64;
            for (ProgramNode& n : program.nodes)
                for (ParameterValue& v : n.values) v = ParameterValue::binary64(v.as_f64());
            for (ProgramEdge& e : program.edges) e.amount = ParameterValue::binary64(e.amount.as_f64());
        }
        auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 8,
                                                   &synth::testing::stand_in_assets());
        // The address is built from the id of the second node, not from its position in the list,
        // so the catalogue program needs at least two nodes and a settable parameter 3 on that
        // one.
        const std::uint64_t key = ParameterAddress::make(program.nodes[1].id.value, 3);
        // 480 frames at 48000 Hz are 10 ms, so the 100 blocks below make exactly one second. The
        // buffers are sized here because a vector created after the counter would be counted.
        std::vector<float> left(480), right(480);
        TransportState transport;
        // Differs from the 48000 Hz the instrument was built with, so the update in block 45
        // brings a changed rate while notes are in use.
        transport.sample_rate = 44100.0;
        bool parameter_taken = false;
        const velmora::testing::AllocationCounter counter;
        for (int block = 0; block < 100; ++block) {
            // Ten notes, keys 48 to 57, start ten blocks apart and are let go six blocks later.
            // Key 51 starts in block 30 and gets its note-off in block 36, while the pedal is down
            // until block 60.
            if (block % 10 == 0) instrument->note_on(static_cast<std::uint8_t>(48 + block / 10), 0.0f, 0.7f);
            if (block % 10 == 6) instrument->note_off(static_cast<std::uint8_t>(48 + block / 10));
            if (block == 30) instrument->set_sustain(true);
            if (block == 60) instrument->set_sustain(false);
            // A binary32 value is sent in both passes, and the check after the loop expects it to
            // be taken by the binary64 program too. The result is kept in a local so that the
            // check itself runs after the measured loop.
            if (block == 40) parameter_taken = instrument->set_parameter(key, ParameterValue::binary32(0.5f));
            if (block == 45) instrument->update_transport(transport);
            if (block == 70) instrument->reset();  // every kind made again from its current values
            instrument->render(left, right);
        }
        EXPECT_EQ(counter.allocations(), 0u) << (wide ? "binary64" : "binary32");
        EXPECT_EQ(counter.frees(), 0u);
        EXPECT_TRUE(parameter_taken);
    }
}

// Mono programs through their held notes and pool programs through identified notes: every
// event kind, the pedal, settings of the mono voice, release, silence and reset, rendered
// between them, allocate nothing once the instrument is built.
TEST(ModularInstrumentAllocation, MonoAndIdentifiedNotesAllocateNothing) {
    for (const bool wide : {false, true}) {
        for (const bool mono : {false, true}) {
            synth::testing::ModularProgramBuilder b;
            const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
            const auto perf = b.node(NodeKind::performance());
            const auto vca = b.node(NodeKind::vca());
            b.edge(osc, vca, 0).edge(perf, vca, 1, 4).edge(vca, b.node(NodeKind::output()));
            b.keys(0, 127);
            // This is the one difference between the mono and the pool program; nodes, edges and
            // key range are the same, so a failure in one pass alone points at voice handling.
            if (mono) b.mono(2, 40.0f, 40.0f);
            ModularProgram program = b.build().value();
            if (wide) program = synth::testing::widened(std::move(program));
            auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 8,
                                                       &synth::testing::stand_in_assets());
            // Starts from the program's own voice mode and changes only the note priority. The
            // update is made before the counter exists, so block 150 measures applying it and not
            // building it.
            MonoSettings glide = program.voice_mode;
            glide.note_priority = 1;
            const ModularSettingsUpdate mono_update{glide};
            std::vector<float> left(256), right(256);
            const velmora::testing::AllocationCounter counter;
            for (int block = 0; block < 400; ++block) {
                // Keys run from 30 to 90 and repeat after 61 blocks, while ids equal the block
                // number and do not repeat within a pass. Sounding keys therefore get struck again
                // under fresh ids.
                const auto key = static_cast<std::uint8_t>(30 + block % 61);
                const std::uint64_t id = static_cast<std::uint64_t>(block);
                // The identified note sits three keys above the plain one, so both kinds of
                // note-on in a block ask for different pitches.
                PerformanceEvent::NoteOn on{{0.5f, 0.2f, 0.0f, 0.3f}, id, 12.0f, 0.7f, static_cast<std::uint8_t>(key + 3)};
                instrument->note_on(key, 25.0f, 0.6f);
                (void)instrument->handle_event({on});
                (void)instrument->handle_event({PerformanceEvent::NoteOnExtended{on, {1.0f, 0.5f, 0.5f, 0.5f}}});
                (void)instrument->handle_event({PerformanceEvent::Expression{id, {1.0f, 0.9f, 0.1f, 0.2f}}});
                (void)instrument->handle_event({PerformanceEvent::NoteRecord{id, {-1.0f, 0.3f, 0.3f, 0.3f}}});
                // Adding 59 modulo 61 steps back two keys, so the note-off goes to the key started
                // two blocks earlier. In block 3 it is 30 + 62 % 61 = 31, the key of block 1. In
                // block 0 it is 89, which has not been started yet.
                if (block % 3 == 0) instrument->note_off(static_cast<std::uint8_t>(30 + (block + 59) % 61));
                // In block 0 the unsigned subtraction wraps to a huge id that no note carries, so
                // a release without a match is covered as well. The same holds for id - 1 on the
                // next line.
                if (block % 4 == 0) (void)instrument->handle_event({PerformanceEvent::NoteOffById{id - 2}});
                if (block % 5 == 0) (void)instrument->handle_event({PerformanceEvent::NoteOffExtended{1, 2, id - 1}});
                if (block % 7 == 0) (void)instrument->handle_event({PerformanceEvent::SustainRelease{2}});
                // Multiples of 11 that are even press the pedal and odd ones lift it: down in
                // block 0, up in block 11, down again in block 22.
                if (block % 11 == 0) instrument->set_sustain(block % 22 == 0);
                if (block == 150) (void)instrument->update_settings(mono_update);
                // The release, the silence and the reset come 50 blocks apart, and new notes go on
                // arriving after each, so starting again from those states is measured too.
                if (block == 200) instrument->release_all();
                if (block == 250) instrument->silence_all();
                if (block == 300) instrument->reset();
                (void)instrument->is_note_id_active(id);
                (void)instrument->is_note_active(key);
                instrument->render(left, right);
            }
            EXPECT_EQ(counter.allocations(), 0u) << (wide ? "binary64 " : "binary32 ") << (mono ? "mono" : "pool");
            EXPECT_EQ(counter.frees(), 0u);
        }
    }
}

// The engine's commands on a modular track whose replaced program rings in an old tail: MIDI
// through an MPE receiver into identified notes, every track event kind by command, track gains
// reaching the tail, allocate nothing between and during renders.
TEST(ModularInstrumentAllocation, EngineCommandsOnAModularTrackAllocateNothing) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    b.edge(osc, b.node(NodeKind::output()));
    b.keys(0, 127);
    const auto program = std::make_shared<const ModularProgram>(b.build().value());
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    TrackSpec track;
    track.instrument.model = InstrumentModel::ModularPatch;
    track.instrument.assets.modular_program = program;
    track.polyphony = 8;
    // The request gets a copy, which leaves track.instrument usable further down for building the
    // replacement from the same program.
    request.tracks.push_back(track);
    auto built = InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &instrument_factory::build);
    ASSERT_TRUE(built.has_value());
    Engine engine = std::move(*built);
    ReplacementMailbox mailbox = ReplacementMailbox::create(4);
    // The identity 5 given here has to match engine_identity of the posted member, since that is
    // what ties the new instrument to this track's engine.
    ASSERT_TRUE(engine.attach_replacement(5, std::move(mailbox.consumer), 2));
    ASSERT_TRUE(engine.attach_receiver(0, MpeReceiver(15, 0, 1, 0, 0)));
    engine.apply_command({EngineCommand::RoutedEvent{TrackEvent::note_on(60, 0.0f, 0.8f), 0}});
    std::vector<float> left(256), right(256);
    // Eight blocks of 256 frames are 2048 frames, about 43 ms at 48000 Hz. The note must be
    // sounding when the replacement arrives, or there would be nothing to ring on.
    for (int block = 0; block < 8; ++block) engine.render(left, right);  // past the attack
    ReplacementMember member;
    member.engine_identity = 5;
    member.instrument = std::move(*instrument_factory::build(48000.0f, track.instrument, 8, nullptr, false));
    ReplacementProgram replacement;
    replacement.members.push_back(std::move(member));
    mailbox.producer.post(std::move(replacement));
    engine.render(left, right);  // takes the replacement: the first program rings on in its release
    // Without a tail the rest of the test would pass without measuring what it is about, so it
    // stops here. The swap itself happens in the render above, before counting starts.
    ASSERT_TRUE(engine.tracks()[0].old_tails[0]);
    const PerformanceEvent::NoteOn on{{0.5f, 0.2f, 0.0f, 0.1f}, 1 << 20, 0.0f, 0.7f, 64};
    // The identified events share the id 1 << 20, so they address one note as the table is walked
    // in order: start, shape, release. Building the table before the counter keeps its cost out of
    // the count.
    const TrackEvent events[] = {
        TrackEvent::of({on}),
        TrackEvent::of({PerformanceEvent::Expression{1 << 20, {1.0f, 0.3f, 0.0f, 0.0f}}}),
        TrackEvent::of({PerformanceEvent::NoteOnExtended{on, {0.5f, 0.0f, 0.0f, 0.0f}}}),
        TrackEvent::of({PerformanceEvent::NoteRecord{1 << 20, {1.5f, 0.0f, 0.0f, 0.0f}}}),
        TrackEvent::of({PerformanceEvent::NoteOffExtended{1, 2, 1 << 20}}),
        TrackEvent::of({PerformanceEvent::SustainRelease{2}}),
        TrackEvent::of({PerformanceEvent::NoteOffById{1 << 20}}),
        TrackEvent::note_on(67, 0.0f, 0.6f),
        TrackEvent::sustain(true),
        TrackEvent::note_off(67),
        TrackEvent::sustain(false),
        TrackEvent::release_all(),
        TrackEvent::silence_all(),
    };
    const velmora::testing::AllocationCounter counter;
    for (int block = 0; block < 300; ++block) {
        // Channels cycle through 1 to 15 and keys through 40 to 79. Note-ons outnumber the
        // note-offs sent in every third block, so notes pile up and voices have to be reused.
        const auto channel = static_cast<std::uint8_t>(1 + block % 15);
        const auto key = static_cast<std::uint8_t>(40 + block % 40);
        engine.apply_command({EngineCommand::Midi{mpe::message(1, channel, key, 90), 0}});
        // The bend climbs from 6000 to 8990, which stays inside the 14-bit MIDI range and crosses
        // the centre, 8192, between blocks 219 and 220.
        engine.apply_command({EngineCommand::Midi{mpe::bend(channel, static_cast<std::uint16_t>(6000 + block * 10)), 0}});
        engine.apply_command({EngineCommand::Midi{mpe::message(5, channel, static_cast<std::uint8_t>(block % 128)), 0}});
        if (block % 3 == 0) engine.apply_command({EngineCommand::Midi{mpe::message(0, channel, key), 0}});
        // The 13 table entries come round 23 times in the first 299 blocks, and block 299 starts
        // the table again.
        engine.apply_command({EngineCommand::RoutedEvent{events[block % std::size(events)], 0}});
        // Steps through 0.25, 0.5, 0.75 and 1.0, so the gain differs from the previous block's in
        // every block after the first.
        engine.apply_command({EngineCommand::TrackGain{0.25f + static_cast<float>(block % 4) * 0.25f, 0}});
        if (block == 150) engine.apply_command({EngineCommand::MpeSetup{0}});
        engine.render(left, right);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

// Programs with modulation routes and every compiled setting through the engine: notes and a
// second of rendering allocate nothing once the engine is built.
TEST(ModularInstrumentAllocation, ModulationRoutesRenderThroughTheEngineWithoutAllocating) {
    for (const bool wide : {false, true}) {
        const ModularProgram program = wide ? synth::testing::catalogue::modulated_wide() : synth::testing::catalogue::modulated();
        auto built = synth::testing::modular_engine(program, 48000.0f);
        ASSERT_TRUE(built.has_value());
        Engine& engine = *built;
        std::vector<float> left(256), right(256);
        const velmora::testing::AllocationCounter counter;
        // 188 blocks of 256 frames are 48128 frames, just over one second at 48000 Hz.
        for (int block = 0; block < 188; ++block) {
            if (block % 40 == 0) engine.apply_command({EngineCommand::RoutedEvent{TrackEvent::note_on(static_cast<std::uint8_t>(50 + block / 40), 0.0f, 0.8f), 0}});
            // Lets go of the key started 30 blocks before. Key 54 starts in block 160 and would be
            // released in block 190, past the end of the loop, so it is still held in the last
            // block.
            if (block % 40 == 30) engine.apply_command({EngineCommand::RoutedEvent{TrackEvent::note_off(static_cast<std::uint8_t>(50 + block / 40)), 0}});
            engine.render(left, right);
        }
        EXPECT_EQ(counter.allocations(), 0u) << (wide ? "binary64" : "binary32");
        EXPECT_EQ(counter.frees(), 0u);
        // Guards against a silent pass, since an engine that renders nothing would also allocate
        // nothing. The peak is taken from the last block's left channel, where key 54 is still
        // held.
        float peak = 0.0f;
        for (const float v : left) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.0f);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
