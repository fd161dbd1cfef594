/*
 * Sends live settings updates to a modular instrument and checks where they land. One small patch
 * is built in a polyphonic and a mono form; a table pairs an update with a check that reads the
 * result back from a voice, and a loop builds a fresh instrument per row, starts a note, sends the
 * update and inspects the voices by index. A second test compares settings snapshots taken around
 * accepted and refused updates. Expected cutoffs are the base value plus the macro value times the
 * route's 1000 Hz.
 */
#include <array>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

// Updates address the cutoff by node id and this role, while voices are read by slot, so the role
// goes through parameter_slot before a voice can be asked.
constexpr std::uint8_t settings_cutoff_role = 15;

// Oscillator into a lowpass filter (node 1) whose cutoff mapping drives at +1000 Hz per unit
// from 0.25; mono with glide law 1 when asked.
ModularProgram settings_patch(bool mono) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
    b.edge(osc, filter).edge(filter, b.node(NodeKind::output()));
    // The route needs the slot before the program exists, so it is looked up from a filter kind
    // made for the purpose; that kind must match node 1.
    const std::size_t slot =
        *NodeKind::parameter_slot(NodeKind::filter(FilterMode::Lowpass).node_type(), settings_cutoff_role, 0);
    b.mapping(3, 0.25, {MacroRoute{ParameterValue::binary32(1000.0f), 1, slot}});
    b.keys(40, 90);
    if (mono) b.mono(1, 24.0f, 36.0f);
    return b.build().value();
}

std::size_t settings_cutoff_slot(const ModularProgram& program) {
    return *NodeKind::parameter_slot(program.nodes[1].kind.node_type(), settings_cutoff_role, 0);
}

// One row of the table. update receives the program because node and mapping ids are read from the
// built program; check runs once per voice and gets the cutoff's slot.
struct SettingsRouteCase {
    std::string name;
    bool mono;
    std::function<ModularSettingsUpdate(const ModularProgram&)> update;
    std::function<void(const ModularVoice&, std::size_t slot)> check;
};

// Each kind of update, through the host, reaches every voice of the pool or the mono voice.
TEST(ModularInstrumentSettings, EachUpdateKindReachesEveryVoice) {
    // The lambdas below hold this by reference, so it has to outlive the table; four different
    // values would show up a swapped lane.
    const std::array<float, 4> lanes{2.0f, 0.5f, 0.25f, 0.75f};
    // The expected numbers follow from the patch: 5000 Hz plus 250 Hz from the macro at 0.25 gives
    // 5250; a macro of 0.5 adds 500 Hz to the default 1200 for 1700; a transpose of 2 and a fine
    // tune of 50 cents give an offset of 2.5 semitones.
    const std::vector<SettingsRouteCase> cases = {
        {"parameter", false,
         [](const ModularProgram& p) {
             return ModularSettingsUpdate{ParameterUpdate32{5000.0f, ParameterAddress::make(p.nodes[1].id.value, settings_cutoff_role)}};
         },
         [](const ModularVoice& v, std::size_t slot) { EXPECT_EQ(v.parameter_target(1, slot), ParameterValue::binary32(5250.0f)); }},
        {"macro", false, [](const ModularProgram& p) { return ModularSettingsUpdate{MacroUpdate32{p.mappings[0].id, 0.5f}}; },
         [](const ModularVoice& v, std::size_t slot) { EXPECT_EQ(v.parameter_target(1, slot), ParameterValue::binary32(1700.0f)); }},
        {"expression", false, [&](const ModularProgram&) { return ModularSettingsUpdate{ExpressionUpdate{lanes}}; },
         [&](const ModularVoice& v, std::size_t) { EXPECT_EQ(v.signals().latest, lanes); }},
        {"tuning", false, [](const ModularProgram&) { return ModularSettingsUpdate{TuningUpdate{0, 440.0, 2.0f, 50.0f}}; },
         [](const ModularVoice& v, std::size_t) { EXPECT_DOUBLE_EQ(v.tuning_offset(), 2.5); }},
        {"mono parameter", true,
         [](const ModularProgram& p) {
             return ModularSettingsUpdate{ParameterUpdate32{5000.0f, ParameterAddress::make(p.nodes[1].id.value, settings_cutoff_role)}};
         },
         [](const ModularVoice& v, std::size_t slot) { EXPECT_EQ(v.parameter_target(1, slot), ParameterValue::binary32(5250.0f)); }},
        {"mono expression", true, [&](const ModularProgram&) { return ModularSettingsUpdate{ExpressionUpdate{lanes}}; },
         [&](const ModularVoice& v, std::size_t) { EXPECT_EQ(v.signals().latest, lanes); }},
        {"mono", true, [](const ModularProgram&) { return ModularSettingsUpdate{MonoSettings{2, 80.0f, 90.0f, 0, 0, 1, 0}}; },
         [](const ModularVoice& v, std::size_t) {
             // A failed ASSERT leaves the lambda here, before the reads below would dereference a
             // null glide.
             ASSERT_NE(v.glide(), nullptr);
             EXPECT_EQ(v.glide()->mode, 2u);
             EXPECT_EQ(v.glide()->rise, 80.0f);
             EXPECT_EQ(v.glide()->fall, 90.0f);
         }},
    };
    for (const SettingsRouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModularProgram program = settings_patch(c.mono);
        // The instrument gets its own copy, so the local program stays usable for building the
        // update and finding the slot.
        auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 4,
                                                   &synth::testing::stand_in_assets());
        // One note sounds before the update, so in the pool of 4 the loop covers the playing voice
        // and idle ones alike.
        instrument->note_on(60, 0.0f, 0.8f);
        EXPECT_TRUE(instrument->update_settings(c.update(program)));
        EXPECT_EQ(instrument->voice_count(), c.mono ? 1u : 4u);
        for (std::uint32_t i = 0; i < instrument->voice_count(); ++i) {
            SCOPED_TRACE(i);
            c.check(instrument->voice(i), settings_cutoff_slot(program));
        }
    }
}

// The snapshot follows the updates; a mono record for a pool, or an unknown parameter, is
// refused and changes nothing.
TEST(ModularInstrumentSettings, SnapshotsFollowAndRefusalsKeepEverything) {
    const ModularProgram program = settings_patch(true);
    auto mono = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 4,
                                         &synth::testing::stand_in_assets());
    // The 1 comes from the patch's own mono record, before an update has been sent.
    EXPECT_EQ(mono->settings_snapshot().mono.glide_law, 1u);
    const MonoSettings next{2, 80.0f, 90.0f, 0, 0, 1, 0};
    EXPECT_TRUE(mono->update_settings({next}));
    EXPECT_TRUE(mono->settings_snapshot().mono.equals(next));

    auto pool = ModularInstrument::build(std::make_shared<const ModularProgram>(settings_patch(false)), 48000.0f, 4,
                                         &synth::testing::stand_in_assets());
    const ModularSettings before = pool->settings_snapshot();
    EXPECT_TRUE(before.polyphonic());
    EXPECT_FALSE(pool->update_settings({MonoSettings{0}}));
    // The value 1.0 has the right width, so it is the address, a node id of 999 that the
    // three-node patch lacks, that gets the update refused.
    EXPECT_FALSE(pool->update_settings({ParameterUpdate32{1.0f, ParameterAddress::make(999, settings_cutoff_role)}}));
    EXPECT_TRUE(pool->settings_snapshot().polyphonic());
    for (std::uint32_t i = 0; i < pool->voice_count(); ++i) EXPECT_EQ(pool->voice(i).tuning_offset(), 0.0);
}

}  // namespace
}  // namespace velmora::synth::modular
