/*
 * Drives whole engines over modular instruments and checks that changes sent through the engine
 * reach them at the right moment and only when they should. Settings travel as commands that name
 * a track and an instrument model. Mapping replacements are posted to a mailbox whose consumer end
 * the engine holds, and a commit then installs the posted plans in all their instruments or in
 * none. The engine owns the instruments, while the tests keep raw pointers to read their state
 * after each step.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_fakes.hpp"
#include "mapping_fixture.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"

namespace velmora::synth {
namespace {

using modular::mapping_test::instrument_hash;
using modular::mapping_test::RemapRig;

// The engine is attached under this number and every posted member repeats it, so the two uses
// must agree.
constexpr std::uint64_t mapping_engine_identity = 41;

// Engines over modular instruments the test keeps pointers to.
struct ModularEngine {
    // These point into instruments owned by the engine below, so they are valid only while it
    // keeps them.
    std::vector<modular::ModularInstrument*> instruments;
    Engine engine;

    // Each raw pointer is taken before its owner is moved away. One track is requested per
    // instrument, in the same order, so index i means the same instrument in both lists.
    static ModularEngine of(std::vector<std::unique_ptr<modular::ModularInstrument>> owned) {
        EngineRequest request;
        request.initial_action = PlaybackAction::play();
        std::vector<modular::ModularInstrument*> raw;
        std::vector<std::unique_ptr<Instrument>> list;
        for (auto& instrument : owned) {
            raw.push_back(instrument.get());
            request.tracks.push_back(TrackSpec{});
            list.push_back(std::move(instrument));
        }
        return {raw, test::build_engine(std::move(request), std::move(list))};
    }
};

std::unique_ptr<modular::ModularInstrument> remap_instrument(std::shared_ptr<const modular::ModularProgram> program) {
    return modular::ModularInstrument::build(std::move(program), modular::mapping_test::remap_rate, 4);
}

// A settings command between two renders changes nothing already rendered and is heard from
// the next block's first frame.
TEST(ModularEngineSettings, ACommandTakesEffectAtTheNextBlock) {
    // Both engines share one program and get the same note. Engine 0 never receives the command
    // and serves as the reference.
    const auto program = std::make_shared<const modular::ModularProgram>(modular::mapping_test::remap_program(false));
    std::vector<ModularEngine> engines;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::unique_ptr<modular::ModularInstrument>> list;
        list.push_back(remap_instrument(program));
        engines.push_back(ModularEngine::of(std::move(list)));
        engines.back().instruments[0]->note_on(60, 0.0f, 0.8f);
    }
    std::vector<float> left[2], right[2];
    const auto block = [&](int e) {
        left[e].assign(256, 0.0f);
        right[e].assign(256, 0.0f);
        engines[e].engine.render(left[e], right[e]);
    };
    for (int b = 0; b < 8; ++b) {
        block(0);
        block(1);
    }
    // Eight equal blocks come first, so that the difference found later can only be due to the
    // command.
    ASSERT_EQ(left[0], left[1]);
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    // The address joins the node's own id with the parameter's role, whereas reading the value
    // back below uses the node's index and a slot number.
    const std::uint64_t address = modular::ParameterAddress::make(program->nodes[modular::mapping_test::remap_filter].id.value,
                                                                  static_cast<std::uint8_t>(modular::RoleId::Cutoff));
    spec.settings = ModularSettingsUpdate{modular::ParameterUpdate32{300.0f, address}};
    engines[1].engine.apply_command(EngineCommand{EngineCommand::InstrumentSettings{spec, 0}});
    const std::size_t cutoff = modular::mapping_test::remap_slot(modular::RoleId::Cutoff);
    // The base value changes as soon as the command is applied, before another block is rendered.
    EXPECT_EQ(engines[1].instruments[0]->base_value(modular::mapping_test::remap_filter, cutoff).as_f32(), 300.0f);
    block(0);
    block(1);
    // Comparing frame 0 shows that the change is heard from the start of the block, not somewhere
    // inside it.
    EXPECT_NE(left[0][0], left[1][0]);
    // A record of another model reaches nothing.
    spec.model = InstrumentModel::Fm;
    spec.settings = ModularSettingsUpdate{modular::ParameterUpdate32{900.0f, address}};
    engines[1].engine.apply_command(EngineCommand{EngineCommand::InstrumentSettings{spec, 0}});
    // The address is the one that worked before, so the mismatched model alone keeps 900 out and
    // leaves 300 in place.
    EXPECT_EQ(engines[1].instruments[0]->base_value(modular::mapping_test::remap_filter, cutoff).as_f32(), 300.0f);
}

// Two mapping owners, one refusing: the commit mutates neither instrument, and once the second
// plan is mended both install.
TEST(ModularEngineSettings, AReplacementWithARefusingOwnerMutatesNothing) {
    const RemapRig first(false), second(false);
    auto good = first.plan();
    auto bad = second.plan();
    // The instruments run at the fixture's rate, so a plan for another rate is refused. It sits on
    // the second track, so the first plan is fit to install when the refusal is found.
    bad->sample_rate = 44100.0f;
    std::vector<std::unique_ptr<modular::ModularInstrument>> owned;
    owned.push_back(remap_instrument(first.from));
    owned.push_back(remap_instrument(second.from));
    // The engine's instruments run the rigs' program handles, so the rigs' plans fit them.
    ModularEngine rig = ModularEngine::of(std::move(owned));
    ReplacementMailbox mailbox = ReplacementMailbox::create(8);
    // The consumer end moves into the engine, and the test keeps the producer end for posting.
    ASSERT_TRUE(rig.engine.attach_replacement(mapping_engine_identity, std::move(mailbox.consumer), 1));
    // Each call builds a new program around the same two plan handles, so a correction made to
    // `bad` between the calls is seen by the second one.
    const auto post = [&] {
        ReplacementProgram program;
        for (std::uint64_t track = 0; track < 2; ++track) {
            ReplacementMember m;
            m.engine_identity = mapping_engine_identity;
            m.track_index = track;
            m.mapping_owner = true;
            m.mapping = synth::MappingInstallPlan{track == 0 ? good : bad};
            program.members.push_back(std::move(m));
        }
        mailbox.producer.post(std::move(program));
    };
    // Taken before anything is posted, so that a partial install in either instrument would show
    // as a changed hash.
    const std::uint64_t before[2] = {instrument_hash(*rig.instruments[0], *first.from),
                                     instrument_hash(*rig.instruments[1], *second.from)};
    post();
    EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value());
    EXPECT_EQ(instrument_hash(*rig.instruments[0], *first.from), before[0]);
    EXPECT_EQ(instrument_hash(*rig.instruments[1], *second.from), before[1]);
    // The good plan is not used up by the failed commit, which is why the same plan can be posted
    // again.
    EXPECT_EQ(good->consumed, 0);
    EXPECT_EQ(rig.engine.tracks()[0].program_generation, 0u);
    mailbox.producer.free_returned();
    bad->sample_rate = modular::mapping_test::remap_rate;
    post();
    ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
    EXPECT_EQ(good->consumed, 1);
    EXPECT_EQ(bad->consumed, 1);
    // Compares handles, not contents: the voice must now run the very program object that the plan
    // carried.
    EXPECT_EQ(rig.instruments[0]->voice(0).program_handle(), first.to);
    EXPECT_EQ(rig.instruments[1]->voice(0).program_handle(), second.to);
}

// The expression of an expression update is remembered with the modular track, which takes it.
TEST(ModularEngineSettings, TheTrackRemembersTheExpressionTheInstrumentTakes) {
    std::vector<std::unique_ptr<modular::ModularInstrument>> list;
    list.push_back(remap_instrument(std::make_shared<const modular::ModularProgram>(modular::mapping_test::remap_program(false))));
    ModularEngine rig = ModularEngine::of(std::move(list));
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.settings = ModularSettingsUpdate{modular::ExpressionUpdate{{2.0f, 0.25f, 0.5f, 0.75f}}};
    rig.engine.apply_command(EngineCommand{EngineCommand::InstrumentSettings{spec, 0}});
    // The flag is checked as well as the values, because the track records separately whether it
    // has an expression to remember.
    EXPECT_TRUE(rig.engine.tracks()[0].has_remembered_expression);
    EXPECT_EQ(rig.engine.tracks()[0].remembered_expression, (ExpressionControls{2.0f, 0.25f, 0.5f, 0.75f}));
}

}  // namespace
}  // namespace velmora::synth
