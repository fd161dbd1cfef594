#include <gtest/gtest.h>

#include <vector>

#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {
namespace {

// Ten seconds of every catalogue program, with note starts, legato notes, releases, a silence
// and a reset on the way: no heap use once the voice is built. Programs with a Moment20 source
// go through the checked frame, as the staged render sends them.
TEST(VoiceAllocation, TenSecondsOfEveryCatalogueProgramAllocateNothing) {
    constexpr std::size_t rate = 48000, block = 256;
    for (const ModularProgram& program : synth::testing::catalogue::all()) {
        ModularVoice voice = testing::make_voice(program, static_cast<float>(rate));
        std::vector<float> left(block), right(block);
        const bool moment = testing::has_moment_source(program);
        RenderStatistics statistics;
        const velmora::testing::AllocationCounter counter;
        for (std::size_t b = 0; b * block < 10 * rate; ++b) {
            switch (b % 200) {
                case 0: voice.start_note(static_cast<std::uint8_t>(48 + b % 24), 0.0f, 0.8f); break;
                case 60: voice.begin_note({25.0f, 0.5f, 67}, note_flags::legato | note_flags::overlaps); break;
                case 120: voice.release(); break;
                case 170: voice.silence(); break;
                case 190: voice.reset(); break;
                default: break;
            }
            if (moment) {
                for (std::size_t i = 0; i < block; ++i)
                    (void)ModularRuntimeState::render(voice, left[i], right[i], statistics);
            } else {
                voice.render_block(left, right);
            }
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
