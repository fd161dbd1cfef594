#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The every-kind program through the host in both precisions: notes, pedal, parameters, macros,
// transport and a second of rendering allocate nothing once the instrument is built.
TEST(ModularInstrumentAllocation, EveryKindRendersASecondWithoutAllocating) {
    for (const bool wide : {false, true}) {
        ModularProgram program = synth::testing::catalogue::every_kind();
        if (wide) {
            program.signal_precision = program.parameter_precision = program.macro_precision = ValuePrecision::Binary64;
            for (ProgramNode& n : program.nodes)
                for (ParameterValue& v : n.values) v = ParameterValue::binary64(v.as_f64());
            for (ProgramEdge& e : program.edges) e.amount = ParameterValue::binary64(e.amount.as_f64());
        }
        auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 8,
                                                   &synth::testing::stand_in_assets());
        const std::uint64_t key = ParameterAddress::make(program.nodes[1].id.value, 3);
        std::vector<float> left(480), right(480);
        TransportState transport;
        transport.sample_rate = 44100.0;
        bool parameter_taken = false;
        const velmora::testing::AllocationCounter counter;
        for (int block = 0; block < 100; ++block) {
            if (block % 10 == 0) instrument->note_on(static_cast<std::uint8_t>(48 + block / 10), 0.0f, 0.7f);
            if (block % 10 == 6) instrument->note_off(static_cast<std::uint8_t>(48 + block / 10));
            if (block == 30) instrument->set_sustain(true);
            if (block == 60) instrument->set_sustain(false);
            if (block == 40) parameter_taken = instrument->set_parameter(key, ParameterValue::binary32(0.5f));
            if (block == 45) instrument->update_transport(transport);
            instrument->render(left, right);
        }
        EXPECT_EQ(counter.allocations(), 0u) << (wide ? "binary64" : "binary32");
        EXPECT_EQ(counter.frees(), 0u);
        EXPECT_TRUE(parameter_taken);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
