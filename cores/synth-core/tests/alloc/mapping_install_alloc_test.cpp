/*
 * Counts heap allocations and frees while a mapping plan is installed into a playing instrument,
 * with and without staging, and while an engine applies settings commands. The install tests share
 * one pattern: build a rig and plan, play a note and render once, then open a scope whose counter
 * covers preflight, install and the rendering after it. Checking the plan after that scope shows
 * that the old program was handed over, not dropped.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_fakes.hpp"
#include "../mapping/mapping_fixture.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The install exchanges programs, overlays and credit with the plan: nothing is allocated or
// freed until the plan's owner drops it.
TEST(MappingInstallAllocation, AnInstallAllocatesAndFreesNothing) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        const mapping_test::RemapRig rig(true, mono);
        auto plan = rig.plan();
        // Handle and plan both outlive the counted scope, so the program taken out of the
        // instrument still has an owner while frees are counted.
        const synth::MappingInstallPlan handle{plan};
        std::vector<float> left(256), right(256);
        // A started note and one rendered block put the instrument in use before the exchange and
        // keep first-render work out of the count.
        rig.instrument->note_on(60, 0.0f, 0.8f);
        rig.instrument->render(left, right);
        {
            const velmora::testing::AllocationCounter counter;
            ASSERT_TRUE(rig.instrument->preflight_mapping(handle).has_value());
            ASSERT_TRUE(rig.instrument->install_mapping(handle).has_value());
            rig.instrument->render(left, right);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.frees(), 0u);
        }
        EXPECT_EQ(plan->live_program, rig.from);
    }
}

// With a staging store the cold twin is checked and committed too, and the staged frames that
// follow checkpoint into it: still nothing allocated or freed.
TEST(MappingInstallAllocation, AnInstallOnAStagedInstrumentAllocatesAndFreesNothing) {
    for (const int form : {0, 1, 2}) {
        // Form 0 sets neither flag, form 1 sets budgeted alone and form 2 sets both; mono without
        // a budget is not run here.
        const bool budgeted = form != 0, mono = form == 2;
        SCOPED_TRACE(form == 0 ? "plain" : mono ? "mono in a budget" : "budget");
        const mapping_test::RemapRig rig(budgeted, mono, 4, true);
        ASSERT_TRUE(rig.instrument->has_staging());
        auto plan = rig.plan();
        const synth::MappingInstallPlan handle{plan};
        std::vector<float> left(256), right(256);
        rig.instrument->note_on(60, 0.0f, 0.8f);
        (void)StagedRender::render(*rig.instrument, left, right);
        {
            const velmora::testing::AllocationCounter counter;
            ASSERT_TRUE(rig.instrument->preflight_mapping(handle).has_value());
            ASSERT_TRUE(rig.instrument->install_mapping(handle).has_value());
            for (int block = 0; block < 4; ++block) {
                ASSERT_EQ(StagedRender::render(*rig.instrument, left, right).status, staged_complete);
            }
            // A frame is opened by hand, stepped once and aborted, so the abandoned path is held
            // to the same zero counts as the four completed blocks.
            rig.instrument->begin(rig.instrument->transport(), 4);
            ASSERT_EQ(rig.instrument->step().status, staged_step_rendered);
            rig.instrument->abort();
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.frees(), 0u);
        }
        EXPECT_EQ(plan->twin_program, rig.from);
    }
}

// Settings commands through the engine, between blocks, allocate and free nothing either: the
// records are made on the control side and only read here.
TEST(MappingInstallAllocation, TenThousandEngineSettingsCommandsAllocateNothing) {
    const auto program = std::make_shared<const ModularProgram>(mapping_test::remap_program(false));
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.tracks.push_back(TrackSpec{});
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(ModularInstrument::build(program, mapping_test::remap_rate, 4));
    Engine engine = test::build_engine(std::move(request), std::move(list));
    const std::uint64_t cutoff = ParameterAddress::make(program->nodes[mapping_test::remap_filter].id.value,
                                                        static_cast<std::uint8_t>(RoleId::Cutoff));
    // Eight values of x times four kinds of update give 32 commands; i = 4 gives x = 0.5 and a
    // cutoff value of 450. Building them here keeps the vector's growth out of the count.
    std::vector<EngineCommand> commands;
    for (int i = 0; i < 8; ++i) {
        const float x = static_cast<float>(i) / 8.0f;
        const ModularSettingsUpdate updates[] = {{ParameterUpdate32{400.0f + 100.0f * x, cutoff}},
                                                 {MacroUpdate32{program->mappings[0].id, x}},
                                                 {ExpressionUpdate{{x, x, x, x}}},
                                                 {TuningUpdate{0, 440.0, x, 0.0f}}};
        for (const ModularSettingsUpdate& u : updates) {
            InstrumentSpec spec;
            spec.model = InstrumentModel::ModularPatch;
            spec.settings = u;
            commands.push_back(EngineCommand{EngineCommand::InstrumentSettings{spec, 0}});
        }
    }
    std::vector<float> left(64), right(64);
    // One command and one block go through before the counter exists, so work done just on first
    // use is not counted.
    engine.apply_command(commands[0]);
    engine.render(left, right);
    const velmora::testing::AllocationCounter counter;
    for (std::size_t i = 0; i < 10000; ++i) {
        engine.apply_command(commands[i % commands.size()]);
        // Renders at i = 0, 100, 200 and so on, 100 blocks in total, with about three rounds of
        // the 32 commands applied between two blocks.
        if (i % 100 == 0) engine.render(left, right);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace
}  // namespace velmora::synth::modular
