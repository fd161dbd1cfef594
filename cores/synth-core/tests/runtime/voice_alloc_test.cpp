#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {
namespace {

// Ten seconds of every catalogue program, with note starts, legato notes, releases, a silence
// and a reset on the way: no heap use once the voice is built. Programs with a Moment20 source
// go through the checked frame, as the staged render sends them, and must render every frame;
// their integration is slow, so they run ten blocks with the same events instead.
TEST(VoiceAllocation, TenSecondsOfEveryCatalogueProgramAllocateNothing) {
    constexpr std::size_t rate = 48000, block = 256;
    for (const ModularProgram& program : synth::testing::catalogue::all()) {
        ModularVoice voice = testing::make_voice(program, static_cast<float>(rate));
        std::vector<float> left(block), right(block);
        const bool moment = testing::has_moment_source(program);
        const std::size_t every = moment ? 10 : 200, blocks = moment ? every : 10 * rate / block;
        RenderStatistics statistics;
        std::size_t failed = 0;
        const velmora::testing::AllocationCounter counter;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = b % every;
            if (at == 0) voice.start_note(static_cast<std::uint8_t>(48 + b % 24), 0.0f, 0.8f);
            if (at == every * 60 / 200) voice.begin_note({25.0f, 0.5f, 67}, note_flags::legato | note_flags::overlaps);
            if (at == every * 120 / 200) voice.release();
            if (at == every * 170 / 200) voice.silence();
            if (at == every * 190 / 200) voice.reset();
            if (moment) {
                for (std::size_t i = 0; i < block; ++i)
                    failed += !ModularRuntimeState::render(voice, left[i], right[i], statistics).ok;
            } else {
                voice.render_block(left, right);
            }
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
        EXPECT_EQ(failed, 0u);
    }
}

// The catalogue's Moment20 wavetable over a band-limited saw: 2048 checked frames, each rendered,
// finite and without a failure record, with no heap use; some of them sound.
TEST(VoiceAllocation, TheMomentWavetableRendersItsCheckedFramesWithoutHeapUse) {
    const ModularProgram program = synth::testing::catalogue::wavetable_moments();
    ModularVoice voice = testing::make_voice(program);
    voice.start_note(57, 0.0f, 0.9f);
    RenderStatistics statistics;
    std::size_t rendered = 0, failed = 0, nonfinite = 0;
    double energy = 0.0;
    const NodeFailure none;
    {
        const velmora::testing::AllocationCounter counter;
        for (std::size_t i = 0; i < 2048; ++i) {
            float l = 0.0f, r = 0.0f;
            const FrameResult f = ModularRuntimeState::render(voice, l, r, statistics);
            rendered += f.rendered;
            failed += !f.ok || f.failure.failure != none.failure || f.failure.code != none.code ||
                      f.failure.payload != none.payload || f.failure.sub_sample || f.failure.voice;
            nonfinite += !std::isfinite(l) || !std::isfinite(r);
            energy += static_cast<double>(l) * l;
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
    }
    EXPECT_EQ(rendered, 2048u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(nonfinite, 0u);
    EXPECT_GT(energy, 1.0);
    EXPECT_GT(statistics.counters[0], 0u);  // the integrator's work is counted
}

// The block path has no way to report a failed sample, so it refuses a Moment20 wavetable.
TEST(VoiceAllocationDeath, TheBlockPathRefusesTheMomentWavetable) {
    ModularVoice voice = testing::make_voice(synth::testing::catalogue::wavetable_moments());
    voice.start_note(57, 0.0f, 0.9f);
    std::vector<float> left(16), right(16);
    EXPECT_DEATH(voice.render_block(left, right), "Moment20 uses checked graph rendering");
}

}  // namespace
}  // namespace velmora::synth::modular
