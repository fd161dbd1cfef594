/*
 * Checks the builder that assembles modular programs and the catalogue of ready-made ones. The
 * builder collects nodes, edges, mappings, modulation routes and settings, and build returns
 * either the finished program or one error text. Nodes are addressed by the index that node
 * returns, and their parameters by a role and a lane, which the slot tables turn into a position
 * in the node's values. The tests cover those lookups, one refusal after another, and the settings
 * and latency of programs that are accepted.
 */
#include <cmath>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::testing {
namespace {

using namespace modular;

TEST(ModularProgramCatalogue, ProgramsPassShapeAndSlotLookups) {
    const std::vector<ModularProgram> programs = catalogue::all();
    // A program added to or taken out of the catalogue needs this count changed with it.
    ASSERT_EQ(programs.size(), 10u);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        const ModularProgram& program = programs[p];
        // A program that fails the shape check is reported by its index, and the loop still goes
        // on to its slots.
        EXPECT_TRUE(ModularProgram::check_shape(program).has_value()) << p;
        for (std::size_t n = 0; n < program.nodes.size(); ++n) {
            const NodeKind& kind = program.nodes[n].kind;
            // The rows describe the parameters in slot order, so the same index also addresses the
            // node's values.
            const auto rows = kind.parameter_specs();
            for (std::size_t slot = 0; slot < rows.size(); ++slot) {
                const auto found = NodeKind::parameter_slot(kind.node_type(), rows[slot].role, rows[slot].index);
                ASSERT_TRUE(found.has_value()) << p << " " << n << " " << slot;
                // The table lookup must agree with a plain scan of the rows, which serves as the
                // reference answer.
                EXPECT_EQ(*found, NodeKind::parameter_slot_by_scan(kind.node_type(), rows[slot].role, rows[slot].index)) << p << " " << n;
                // Keys are compared, not slot numbers, so what is required is that the slot found
                // carries the same key.
                EXPECT_EQ(rows[*found].key(), rows[slot].key()) << p << " " << n << " " << slot;
            }
        }
    }
    // A set drops repeated kinds, so its size is the number of different kinds in the program.
    std::set<NodeDiscriminant> kinds;
    const ModularProgram every = catalogue::every_kind();  // held by name: a range over a temporary's member dangles
    for (const ProgramNode& n : every.nodes) kinds.insert(n.kind.discriminant());
    // A new node kind raises the count on the right and fails here until every_kind includes it.
    EXPECT_EQ(kinds.size(), node_discriminant_count);
    EXPECT_FALSE(catalogue::mono_glide().polyphonic());
    EXPECT_TRUE(catalogue::sine_to_output().polyphonic());
    EXPECT_EQ(catalogue::fm_operator_reconstructed().nodes[0].numerics, OscillatorNumerics::Reconstructed20);
    EXPECT_EQ(catalogue::wavetable_moments().nodes[0].numerics, OscillatorNumerics::Moment20);
    EXPECT_GT(catalogue::sine_to_output().key_table[60], 0.0);
    // Keys a program does not use keep a frequency of zero, and key 10 is one of them here.
    EXPECT_EQ(catalogue::sine_to_output().key_table[10], 0.0);
}

// One override must change its own slot and leave every other value at the default from the table.
TEST(ModularProgramCatalogue, EnvelopeValuesComeFromTheTablesAndOverrides) {
    const ModularProgram p = catalogue::envelope_times_oscillator();
    const NodeKind env = p.nodes[1].kind;
    // The slot is looked up by key instead of being written as a number, so the test survives a
    // reordering of the table.
    const auto slot = NodeKind::parameter_slot(env.node_type(), RoleId::Attack, 0);
    ASSERT_TRUE(slot.has_value());
    // 12 is exact in binary32 as well as binary64, so the comparison needs no tolerance.
    EXPECT_EQ(p.nodes[1].values[*slot].as_f64(), 12.0);
    const auto rows = env.parameter_specs();
    for (std::size_t s = 0; s < rows.size(); ++s) {
        if (s != *slot) {
            EXPECT_EQ(p.nodes[1].values[s].as_f32(), rows[s].default_value) << s;
        }
    }
}

// Every row builds one broken program and names the error it must cause. Since build returns a
// single text, a row must not also trip another check that is reported in its place. That is why
// the row for reconstructed numerics off an FM operator sets a graph-return layout first: without
// it the missing layout would be a second reason to refuse.
TEST(ModularProgramBuilder, RefusesWhatTheHostWouldStopOn) {
    const struct {
        // Used only in failure messages, to tell the rows apart.
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything. Many of them use raw()
        // to edit the program after the builder has filled it, for example to give the second node
        // the id 1 or to drop a value.
        void (*breaks)(ModularProgramBuilder&);
        // Matched as a part of the error, so a row may give just the beginning, as "node 0
        // (Envelope) holds" does.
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
        {"unknown parameter key", [](ModularProgramBuilder& b) { b.set(b.node(NodeKind::oscillator(Waveform::Sine)), RoleId::PartialRatio, 2.0, 1); },
         "node 0 has no parameter with role 171 lane 1"},
        {"reconstructed numerics off an FM operator",
         [](ModularProgramBuilder& b) { b.output_layout(graph_return_layout()); b.node(NodeKind::oscillator(Waveform::Sine), OscillatorNumerics::Reconstructed20); },
         "node 0 (Oscillator) cannot use Reconstructed20"},
        {"moments without a graph return", [](ModularProgramBuilder& b) { b.node(NodeKind::wavetable(WavetableId{1}), OscillatorNumerics::Moment20); },
         "reconstructed sources need a graph-return output layout"},
        {"graph return without a reconstructed source", [](ModularProgramBuilder& b) { b.output_layout(graph_return_layout()); b.node(NodeKind::fm_operator()); },
         "a graph-return output layout needs a reconstructed source"},
        {"tier off an oscillator", [](ModularProgramBuilder& b) { b.node(NodeKind::vca()); b.raw().nodes[0].tier = 2; },
         "node 0 (Vca) has no oscillator tier"},
        {"tier 4", [](ModularProgramBuilder& b) { b.node(NodeKind::oscillator(Waveform::Saw)); b.raw().nodes[0].tier = 4; },
         "node 0 (Oscillator) has oscillator tier 4, above 3"},
        {"tier 3 without binary64 signals",
         [](ModularProgramBuilder& b) {
             // The single Binary32 is the signal precision, as the expected text shows. The
             // precisions are set before the node is added, because a node whose values do not
             // match the program's parameter precision is refused for that instead, as in the row
             // "mixed precision".
             b.precisions(ValuePrecision::Binary32, ValuePrecision::Binary64, ValuePrecision::Binary64);
             b.node(NodeKind::oscillator(Waveform::Saw));
             // Tier 3 is within the range, as only tiers above 3 are refused for their number, so
             // the signal precision is what breaks this program.
             b.raw().nodes[0].tier = 3;
         },
         "node 0 (Oscillator) is a tier-3 oscillator with binary64 parameters and binary32 signals"},
        {"binary64 filter law off a filter", [](ModularProgramBuilder& b) { b.node(NodeKind::vca()); b.raw().nodes[0].filter_binary64 = true; },
         "node 0 (Vca) has no filter for binary64 arithmetic"},
        {"binary64 function law off a function", [](ModularProgramBuilder& b) { b.node(NodeKind::vca()); b.raw().nodes[0].function_binary64 = true; },
         "node 0 (Vca) has no function for binary64 segments"},
        {"binary64 filter law with binary32 signals",
         [](ModularProgramBuilder& b) { b.node(NodeKind::state_variable_filter()); b.raw().nodes[0].filter_binary64 = true; },
         "node 0 (StateVariableFilter) asks for binary64 arithmetic with binary32 signals"},
        {"comb below 20 Hz", [](ModularProgramBuilder& b) { b.node(NodeKind::comb_resonator(19, CombMode::Feedback)); },
         "node 0 (CombResonator) has a minimum frequency of 19 Hz, outside 20..1000"},
        {"17 templates", [](ModularProgramBuilder& b) { for (std::uint32_t i = 0; i < 17; ++i) b.node(NodeKind::sample_player(SampleId{i})); },
         "the program uses 17 sample or wavetable templates, above 16"},
        {"reference not positive", [](ModularProgramBuilder& b) { b.reference(0.0); }, "the reference frequency is not a positive number"},
        {"mixed precision", [](ModularProgramBuilder& b) { b.node(NodeKind::envelope()); b.raw().parameter_precision = ValuePrecision::Binary64; },
         "node 0 (Envelope) holds a value of the other precision"},
        {"LFO phase form off an LFO", [](ModularProgramBuilder& b) { b.node(NodeKind::vca()); b.raw().nodes[0].lfo_variant = 1; },
         "node 0 (Vca) has no LFO phase form 1"},
        {"LFO phase form 2", [](ModularProgramBuilder& b) { b.node(NodeKind::lfo(LfoShape::Sine)); b.raw().nodes[0].lfo_variant = 2; },
         "node 0 (Lfo) has no LFO phase form 2"},
        {"envelope variant off an envelope", [](ModularProgramBuilder& b) { b.node(NodeKind::lfo(LfoShape::Sine)); b.raw().nodes[0].envelope_variant = 1; },
         "node 0 (Lfo) has no envelope variant 1"},
        {"clock variant 2", [](ModularProgramBuilder& b) { b.node(NodeKind::musical_clock()); b.raw().nodes[0].clock_variant = 2; },
         "node 0 (MusicalClock) has no clock variant 2"},
        {"step clock off a step sequencer", [](ModularProgramBuilder& b) { b.node(NodeKind::musical_clock()); b.raw().nodes[0].external_clock = true; },
         "node 0 (MusicalClock) has no step clock input"},
        {"wide values with binary32 parameters", [](ModularProgramBuilder& b) { b.node(NodeKind::vca()); b.raw().nodes[0].wide_values = true; },
         "node 0 (Vca) asks for wide values with binary32 parameters"},
        {"exact modulation with binary32 signals",
         [](ModularProgramBuilder& b) {
             // Parameters are already binary64 here, so the binary32 signals alone must be enough
             // to refuse the flag.
             b.precisions(ValuePrecision::Binary32, ValuePrecision::Binary64, ValuePrecision::Binary64);
             b.node(NodeKind::vca());
             b.raw().nodes[0].exact_modulation = true;
         },
         "node 0 (Vca) asks for exact modulation without binary64 signals and parameters"},
        {"route of no slot", [](ModularProgramBuilder& b) { b.modulate(b.node(NodeKind::vca()), RoleId::Gain, 0, 1.0, 0, 0); },
         "node 0 (Vca) modulation route 0 targets no slot"},
        {"route past the table", [](ModularProgramBuilder& b) { b.modulate(b.node(NodeKind::step_sequencer()), RoleId::Step1Pitch, 0, 1.0, 0, 33); },
         "node 0 (StepSequencer) modulation route 0 targets a slot beyond its table"},
        {"slot targeted twice",
         [](ModularProgramBuilder& b) {
             // The sequencer also serves as the source of both routes, which keeps the program to
             // one node.
             const auto s = b.node(NodeKind::step_sequencer());
             // The last two arguments are the first slot, counted from the role's own, and the
             // number of slots. The first route covers 0 to 3 and the second 3 to 4, so they meet
             // in slot 3.
             b.modulate(s, RoleId::Step1Pitch, s, 1.0, 0, 4).modulate(s, RoleId::Step1Pitch, s, 1.0, 3, 2);
         },
         "node 0 (StepSequencer) modulation route 1 targets a slot route 0 targets"},
        {"route source beyond", [](ModularProgramBuilder& b) { b.modulate(b.node(NodeKind::vca()), RoleId::Gain, 1, 1.0); },
         "node 0 (Vca) modulation route 0 reads a node beyond the program"},
        {"route amount of the other precision",
         [](ModularProgramBuilder& b) {
             // The route is added with an amount in the program's own precision, which is binary32
             // unless changed.
             b.modulate(b.node(NodeKind::vca()), RoleId::Gain, 0, 1.0);
             // Replacing the amount afterwards is what produces the mismatch, since the builder
             // has already stored a matching one.
             b.raw().nodes[0].modulation[0].terms[0].amount = ParameterValue::binary64(1.0);
         },
         "node 0 (Vca) modulation route 0 holds a value of the other precision"},
    };
    for (const auto& c : cases) {
        // A fresh builder for each row keeps one broken program from affecting the next.
        ModularProgramBuilder b;
        c.breaks(b);
        const auto built = b.build();
        // An assertion, because error() may be called only when there is no value. A row that
        // builds after all therefore ends the test, and the later rows do not run.
        ASSERT_FALSE(built.has_value()) << c.name;
        // A wrong text is only recorded, so the remaining rows still run, and the message shows
        // the text that came back.
        EXPECT_NE(built.error().find(c.text), std::string::npos) << c.name << ": " << built.error();
    }
}

}  // namespace
}  // namespace velmora::synth::testing

namespace velmora::synth::testing {
namespace {

// Lane lookups on built programs: each value set by key lands in the slot the tables give, and
// the lane rule of the counted kinds holds for lane roles only.
TEST(ModularProgramSlots, LaneKeysLandInTheirSlots) {
    // The three nodes get the indices 0, 1 and 2 in the order they are added, and the checks below
    // use those indices on the built program.
    ModularProgramBuilder b;
    const auto unison = b.node(NodeKind::unison(Waveform::Saw, 4));
    const auto bank = b.node(NodeKind::sample_hold_bank(2));
    const auto additive = b.node(NodeKind::additive(64));
    // Lanes count from zero, so lane 3 is the last of the four unison lanes and lane 1 the last of
    // the two in the bank.
    b.set(unison, RoleId::OscillatorRatio, 3.5, 3).set(bank, RoleId::HoldReset, 1.0, 1);
    const ModularProgram p = b.build().value();
    // Roles are given as numbers here. 185 with lane 4 has no slot, since the unison holds lanes 0
    // to 3. Roles 3 and 8 are not lane roles, so their lane is ignored: lane 200 still gives slot
    // 0.
    const struct {
        std::uint64_t node;
        std::uint8_t role, lane;
        // Empty when the key must not be found.
        std::optional<std::size_t> slot;
    } cases[] = {
        {unison, 185, 3, 29}, {unison, 185, 4, std::nullopt}, {unison, 3, 9, 3},
        {bank, 8, 0, 0},      {bank, 8, 200, 0},              {bank, 212, 1, 12}, {bank, 213, 0, std::nullopt},
        {additive, 171, 4, 63},
    };
    for (const auto& c : cases) {
        const NodeType type = p.nodes[c.node].kind.node_type();
        EXPECT_EQ(NodeKind::parameter_slot(type, c.role, c.lane), c.slot) << c.node << " role " << int(c.role) << " lane " << int(c.lane);
        // The scan has to follow the same lane rule as the table, including the keys that have no
        // slot.
        EXPECT_EQ(NodeKind::parameter_slot_by_scan(type, c.role, c.lane), c.slot) << c.node << " role " << int(c.role);
    }
    // Slot 29 is the one the table above gives for role 185 and lane 3, so set and the lookup
    // agree on where the value goes.
    EXPECT_EQ(p.nodes[unison].values[29].as_f32(), 3.5f);
    EXPECT_EQ(p.nodes[bank].values[12].as_f32(), 1.0f);
    EXPECT_EQ(p.nodes[additive].values.size(), 903u);
    // Nothing was set on this node, so the value is a default: lane 4 is the fifth partial, with a
    // ratio of 5.
    EXPECT_EQ(p.nodes[additive].values[63].as_f32(), 5.0f);
    EXPECT_EQ(p.nodes[additive].kind.parameter_specs()[63].name, "Partial frequency ratio");
}

TEST(ModularProgramRecord, LatencyAndSettingsTravelWithTheProgram) {
    // Without a layout the latency depends on the oversampling alone. A layout adds its delay
    // divided by 32, 64 or 128 for oversampling 0, 1 or 2: 19 + 640/64 = 29, 24.5 + 640/128 = 29.5
    // and 0 + 32/32 = 1.
    const struct {
        std::uint8_t oversampling;
        std::optional<std::uint32_t> delay;
        float frames;
    } cases[] = {{0, std::nullopt, 0.0f}, {1, std::nullopt, 19.0f}, {2, std::nullopt, 24.5f},
                 {1, 640, 29.0f},         {2, 640, 29.5f},          {0, 32, 1.0f}};
    for (const auto& c : cases) {
        // The fields are set directly, without the builder, because latency_frames needs no nodes
        // and build refuses a graph-return layout that has no reconstructed source.
        ModularProgram p;
        p.oversampling = c.oversampling;
        if (c.delay) p.output_layout = OutputLayout{.delay = *c.delay};
        // All expected values are whole or half frames, which a float holds exactly, so plain
        // equality works.
        EXPECT_EQ(p.latency_frames(), c.frames) << int(c.oversampling);
    }
    ModularProgramBuilder b;
    // The tuning carries a reference of 432 while the builder's own reference is 415, two
    // different numbers so that the checks can tell which one is used where.
    b.tuning({.override_reference = 1, .reference_frequency = 432.0, .master_transpose = -2.0f})
        .envelope({.attack = 40.0f})
        .reference(415.0)
        .keys(60, 60);
    // C++ leaves the order of the two node calls open, so either node may get index 0. The edge
    // joins the same two nodes either way, and nothing below reads a node by its index.
    b.edge(b.node(NodeKind::oscillator(Waveform::Sine)), b.node(NodeKind::output()));
    const ModularProgram p = b.build().value();
    EXPECT_EQ(p.tuning.reference_frequency, 432.0);
    EXPECT_EQ(p.tuning.master_transpose, -2.0f);
    EXPECT_EQ(p.envelope.attack, 40.0f);
    // Only the attack was named in the initialiser, so the release keeps its default.
    EXPECT_EQ(p.envelope.release, 250.0f);
    EXPECT_FALSE(p.remembered.has_value());
    // Key 60 lies nine semitones below key 69, which has the reference frequency: 415 · 2^(-9/12)
    // is about 246.76. The tuning's 432 and its transpose of -2 travel with the program and do not
    // enter the key table.
    EXPECT_DOUBLE_EQ(p.key_table[60], 415.0 * std::exp2(-9.0 / 12.0));
    EXPECT_EQ(catalogue::fm_operator_reconstructed().output_layout, graph_return_layout());
    EXPECT_FALSE(catalogue::sine_to_output().output_layout.has_value());
    EXPECT_EQ(catalogue::mono_glide().voice_mode.rise, 80.0f);
}

}  // namespace
}  // namespace velmora::synth::testing
