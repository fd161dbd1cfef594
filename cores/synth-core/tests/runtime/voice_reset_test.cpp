#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/mapping_plans.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

using synth::testing::ModularProgramBuilder;

constexpr float rate = 48000.0f;

// A program of one stateful node into the output (with what it needs around it); `node` is the
// node whose parameter the row changes.
struct StatefulProgram {
    ModularProgram program;
    std::size_t node = 0;
};

StatefulProgram into_output(ModularProgramBuilder& b, std::uint64_t node, std::uint8_t output = 0) {
    b.edge(node, b.node(NodeKind::output()), 0, output);
    b.keys(21, 108);
    return {b.build().value(), node};
}

// The stateful kinds, each with the parameter that decides its state at a reset, changed from
// its stored value to another. Every restart on note is off, so that only the reset can start
// the state from the new value.
struct Row {
    const char* name;
    std::function<StatefulProgram()> make;
    RoleId role;
    float changed;
    std::uint8_t index = 0;
};

std::vector<Row> rows() {
    return {
        {"oscillator phase",
         [] {
             ModularProgramBuilder b;
             return into_output(b, b.node(NodeKind::oscillator(Waveform::Saw)));
         },
         RoleId::NoteStartPhase, 0.375f},
        {"noise seed",
         [] {
             ModularProgramBuilder b;
             return into_output(b, b.node(NodeKind::colored_noise(2)));
         },
         RoleId::Seed, 4711.0f},
        {"slew reset value",
         [] {
             ModularProgramBuilder b;
             const auto one = b.node(NodeKind::constant());
             b.set(one, RoleId::ConstantValue, 1.0);
             const auto slew = b.node(NodeKind::slew(SlewMode::Exponential));
             b.edge(one, slew);
             return into_output(b, slew);
         },
         RoleId::ResetValue, -0.5f},
        {"function generator",
         [] {
             // Its gate is routed and stays low: the generator holds the value it starts from.
             ModularProgramBuilder b;
             const auto gate = b.node(NodeKind::constant());
             const auto fg = b.node(NodeKind::function_generator(2, FunctionMode::Gated));
             b.set(fg, RoleId::SegmentDuration, 30.0, 0).set(fg, RoleId::SegmentTarget, 1.0, 0);
             b.set(fg, RoleId::SegmentDuration, 40.0, 1).set(fg, RoleId::SegmentTarget, 0.2, 1);
             b.edge(gate, fg, 0);
             return into_output(b, fg);
         },
         RoleId::ResetValue, 0.75f},  // the initial value
        {"sequencer",
         [] {
             ModularProgramBuilder b;
             const auto seq = b.node(NodeKind::control_sequencer(4));
             b.set(seq, RoleId::RestartOnNote, 0.0).set(seq, RoleId::Rate, 30.0);
             for (std::uint8_t k = 0; k < 4; ++k) b.set(seq, RoleId::StepRow1, 0.25 * (k + 1), k);
             return into_output(b, seq);
         },
         RoleId::ResetStage, 2.0f},
        {"clock",
         [] {
             ModularProgramBuilder b;
             return into_output(b, b.node(NodeKind::musical_clock()));
         },
         RoleId::Offset, 0.25f},
        {"envelope",
         [] {
             ModularProgramBuilder b;
             return into_output(b, b.node(NodeKind::envelope()));
         },
         RoleId::Attack, 40.0f},
        {"lfo",
         [] {
             ModularProgramBuilder b;
             return into_output(b, b.node(NodeKind::lfo(LfoShape::Triangle)));
         },
         RoleId::Rate, 7.0f},
    };
}

std::size_t slot_of(const StatefulProgram& p, const Row& r) {
    return *NodeKind::parameter_slot(p.program.nodes[p.node].kind.node_type(), r.role, r.index);
}

std::unique_ptr<ModularInstrument> build(const ModularProgram& program) {
    return ModularInstrument::build(std::make_shared<const ModularProgram>(program), rate, 1,
                                    &synth::testing::stand_in_assets());
}

void play(ModularInstrument& instrument, std::size_t frames, std::vector<float>* left = nullptr,
          std::vector<float>* right = nullptr) {
    std::vector<float> l(256), r(256);
    for (std::size_t done = 0; done < frames; done += 256) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        instrument.render(l, r);
        if (left != nullptr) left->insert(left->end(), l.begin(), l.end());
        if (right != nullptr) right->insert(right->end(), r.begin(), r.end());
    }
}

// A note of 4096 frames from the instrument as it stands, both channels and the voice's lanes.
std::vector<std::uint32_t> note_bits(ModularInstrument& instrument) {
    instrument.note_on(60, 0.0f, 0.8f);
    std::vector<float> left, right;
    play(instrument, 4096, &left, &right);
    std::vector<std::uint32_t> bits;
    for (const std::vector<float>* channel : {&left, &right})
        for (const float v : *channel) bits.push_back(std::bit_cast<std::uint32_t>(v));
    for (const float v : instrument.voice(0).lanes()) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

enum class Change { Parameter, Macro, Mapping };
const char* const change_names[] = {"parameter", "macro", "mapping"};

// After a change of the row's parameter by `set_parameter`, by a macro routed to it, and by a
// mapping install of a program that stores it, a reset voice plays a note exactly as the voice
// of a fresh instrument of the changed program does, bit for bit.
TEST(VoiceReset, EveryStatefulKindStartsFromItsCurrentParameters) {
    for (const Row& row : rows()) {
        for (const Change change : {Change::Parameter, Change::Macro, Change::Mapping}) {
            SCOPED_TRACE(std::string(row.name) + " by " + change_names[static_cast<int>(change)]);
            StatefulProgram base = row.make();
            const std::size_t slot = slot_of(base, row);
            const double stored = base.program.nodes[base.node].values[slot].as_f64();
            // A macro at 1 moves the parameter by the route's amount, from its default 0.
            base.program.mappings.push_back(
                {1, ParameterValue::binary32(0.0f), 0,
                 {MacroRoute{ParameterValue::binary32(static_cast<float>(row.changed - stored)), base.node, slot}}});
            StatefulProgram changed = base;
            changed.program.nodes[base.node].values[slot] = ParameterValue::binary32(row.changed);

            auto live = build(base.program);
            auto fresh = build(changed.program);
            auto unchanged = build(base.program);
            live->note_on(60, 0.0f, 0.8f);
            play(*live, 2048);
            const std::uint32_t id = base.program.nodes[base.node].id.value;
            const std::uint64_t address = ParameterAddress::make(id, static_cast<std::uint8_t>(row.role), row.index);
            switch (change) {
                case Change::Parameter:
                    ASSERT_TRUE(live->set_parameter(address, ParameterValue::binary32(row.changed)));
                    break;
                case Change::Macro: ASSERT_TRUE(live->set_macro(1, ParameterValue::binary32(1.0f))); break;
                case Change::Mapping: {
                    const auto from = live->voice(0).program_handle();
                    const auto to = std::make_shared<const ModularProgram>(changed.program);
                    const auto plan = synth::testing::remap_plan(*live, from, to, {});
                    ASSERT_TRUE(live->install_mapping(synth::MappingInstallPlan{plan}).has_value());
                    break;
                }
            }
            ASSERT_EQ(live->effective_value(base.node, slot).as_f32(), row.changed);
            play(*live, 2048);
            live->note_off(60);
            play(*live, 1024);
            live->reset();
            const std::vector<std::uint32_t> expected = note_bits(*fresh);
            EXPECT_EQ(note_bits(*live), expected);
            // The changed parameter shows in the note: a stale reset would differ.
            EXPECT_NE(note_bits(*unchanged), expected);
        }
    }
}

}  // namespace
}  // namespace velmora::synth::modular
