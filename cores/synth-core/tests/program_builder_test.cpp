#include <set>

#include <gtest/gtest.h>

#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::testing {
namespace {

using namespace modular;

TEST(ModularProgramCatalogue, ProgramsPassShapeAndSlotLookups) {
    const std::vector<ModularProgram> programs = catalogue::all();
    ASSERT_EQ(programs.size(), 8u);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        const ModularProgram& program = programs[p];
        EXPECT_TRUE(ModularProgram::check_shape(program).has_value()) << p;
        for (std::size_t n = 0; n < program.nodes.size(); ++n) {
            const NodeKind& kind = program.nodes[n].kind;
            const auto rows = kind.parameter_specs();
            for (std::size_t slot = 0; slot < rows.size(); ++slot) {
                const auto found = NodeKind::parameter_slot(kind.node_type(), rows[slot].role, rows[slot].index);
                ASSERT_TRUE(found.has_value()) << p << " " << n << " " << slot;
                EXPECT_EQ(*found, NodeKind::parameter_slot_by_scan(kind.node_type(), rows[slot].role, rows[slot].index)) << p << " " << n;
                EXPECT_EQ(rows[*found].key(), rows[slot].key()) << p << " " << n << " " << slot;
            }
        }
    }
    std::set<NodeDiscriminant> kinds;
    for (const ProgramNode& n : catalogue::every_kind().nodes) kinds.insert(n.kind.discriminant());
    EXPECT_EQ(kinds.size(), node_discriminant_count);
    EXPECT_FALSE(catalogue::mono_glide().polyphonic());
    EXPECT_TRUE(catalogue::sine_to_output().polyphonic());
    EXPECT_EQ(catalogue::fm_operator_reconstructed().nodes[0].numerics, OscillatorNumerics::Reconstructed20);
    EXPECT_EQ(catalogue::wavetable_moments().nodes[0].numerics, OscillatorNumerics::Moment20);
    EXPECT_GT(catalogue::sine_to_output().key_table[60], 0.0);
    EXPECT_EQ(catalogue::sine_to_output().key_table[10], 0.0);
}

TEST(ModularProgramCatalogue, EnvelopeValuesComeFromTheTablesAndOverrides) {
    const ModularProgram p = catalogue::envelope_times_oscillator();
    const NodeKind env = p.nodes[1].kind;
    const auto slot = NodeKind::parameter_slot(env.node_type(), RoleId::Attack, 0);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(p.nodes[1].values[*slot].as_f64(), 12.0);
    const auto rows = env.parameter_specs();
    for (std::size_t s = 0; s < rows.size(); ++s) {
        if (s != *slot) {
            EXPECT_EQ(p.nodes[1].values[s].as_f32(), rows[s].default_value) << s;
        }
    }
}

TEST(ModularProgramBuilder, RefusesWhatTheHostWouldStopOn) {
    const struct {
        const char* name;
        void (*breaks)(ModularProgramBuilder&);
        const char* text;
    } cases[] = {
        {"129 nodes", [](ModularProgramBuilder& b) { for (int i = 0; i < 129; ++i) b.node(NodeKind::constant()); },
         "the program holds 129 nodes, above 128"},
        {"unsorted ids", [](ModularProgramBuilder& b) { b.node(NodeKind::mixer()); b.node(NodeKind::vca()); b.raw().nodes[1].id = NodeId{1}; },
         "node ids are not strictly ascending at node 1 (Vca)"},
        {"wrong value count", [](ModularProgramBuilder& b) { b.node(NodeKind::envelope()); b.raw().nodes[0].values.pop_back(); },
         "node 0 (Envelope) holds"},
        {"macro slot 8", [](ModularProgramBuilder& b) { b.node(NodeKind::mixer()); b.mapping(8, 0.5, {}); },
         "mapping 0 drives macro slot 8, above 7"},
        {"target beyond", [](ModularProgramBuilder& b) { b.node(NodeKind::mixer()); b.mapping(0, 0.5, {MacroRoute{ParameterValue::binary32(1.0f), 3, 0}}); },
         "mapping 0 targets a parameter beyond the program"},
        {"edge beyond", [](ModularProgramBuilder& b) { b.node(NodeKind::mixer()); b.edge(0, 1); },
         "edge 0 names a node beyond the program"},
        {"oversampling 3", [](ModularProgramBuilder& b) { b.oversampling(3); }, "oversampling 3 is above 2"},
        {"glide law 4", [](ModularProgramBuilder& b) { b.mono(4); }, "glide law 4 is above 3"},
        {"mixed precision", [](ModularProgramBuilder& b) { b.node(NodeKind::envelope()); b.raw().parameter_precision = ValuePrecision::Binary64; },
         "node 0 (Envelope) holds a value of the other precision"},
    };
    for (const auto& c : cases) {
        ModularProgramBuilder b;
        c.breaks(b);
        const auto built = b.build();
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_NE(built.error().find(c.text), std::string::npos) << c.name << ": " << built.error();
    }
}

}  // namespace
}  // namespace velmora::synth::testing

namespace velmora::synth::testing {
namespace {

// Lane roles of a counted kind take a lane index below the count; a level for lane 9 of a
// four-voice unison answers the level row.
TEST(ModularProgramSlots, UnisonLaneBeyondTheCount) {
    const modular::NodeType unison = modular::NodeKind::unison(modular::Waveform::Saw, 4).node_type();
    const auto slot = modular::NodeKind::parameter_slot(unison, 3, 9);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(*slot, 3u);
}

}  // namespace
}  // namespace velmora::synth::testing
