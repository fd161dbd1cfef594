/*
 * Sends a long run of settings updates to a pool and then a mono instrument and expects no heap
 * use. The loop counter picks both the kind of update and its value, and one note is started
 * beforehand so that a voice is in use. No audio is rendered, so the counts cover applying the
 * updates alone.
 */
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Ten thousand updates of every kind through the host, pool and mono, allocate nothing.
TEST(ModularSettingsAllocation, TenThousandUpdatesThroughTheHostAllocateNothing) {
    for (const bool mono : {false, true}) {
        ModularProgram program = synth::testing::catalogue::every_kind();
        if (mono) program.voice_mode = MonoSettings{1, 24.0f, 36.0f};
        auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), 48000.0f, 8,
                                                   &synth::testing::stand_in_assets());
        const std::uint64_t key = ParameterAddress::make(program.nodes[1].id.value, 3);
        // Falls back to 0 when the program has no mappings, because indexing an empty list would
        // be undefined.
        const std::uint32_t mapping = program.mappings.empty() ? 0 : program.mappings[0].id;
        instrument->note_on(60, 0.0f, 0.7f);
        std::uint64_t taken = 0;
        const velmora::testing::AllocationCounter counter;
        for (int i = 0; i < 10000; ++i) {
            // Runs from 0 to 0.99. For i = 250 the remainder 250 % 6 is 4 and x is 0.5, which
            // gives a tuning update carrying 0.5.
            const float x = static_cast<float>(i % 100) / 100.0f;
            ModularSettingsUpdate update;
            switch (i % 6) {
                case 0: update.payload = ParameterUpdate32{x, key}; break;
                case 1: update.payload = MacroUpdate32{mapping, x}; break;
                case 2: update.payload = ExpressionUpdate{{x, x, x, x}}; break;
                case 3: update.payload = EnvelopeUpdate{VoiceEnvelopeSettings{}}; break;
                case 4: update.payload = TuningUpdate{0, 440.0, x, 0.0f}; break;
                default: update.payload = MonoSettings{1, 24.0f + x, 36.0f}; break;
            }
            taken += instrument->update_settings(update) ? 1 : 0;
        }
        EXPECT_EQ(counter.allocations(), 0u) << (mono ? "mono" : "pool");
        EXPECT_EQ(counter.frees(), 0u);
        // Requires only that some update was taken, not all, because pool and mono instruments
        // need not accept the same kinds. It rules out a pass in which every update was refused.
        EXPECT_GT(taken, 0u);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
