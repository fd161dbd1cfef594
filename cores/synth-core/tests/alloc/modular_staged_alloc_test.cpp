#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;

// Staged rendering of a clocked every-kind program and of the Moment20 wavetable: notes, pedal,
// a parameter, a transport update, block lengths up to 700 frames and a failed frame with its
// rollback and voice reset allocate nothing once the instruments are built.
TEST(StagedRenderAllocation, StagedBlocksAndARolledBackFrameAllocateNothing) {
    auto clocked = ModularInstrument::build(std::make_shared<const ModularProgram>(cat::every_kind()), 48000.0f, 6,
                                            &synth::testing::stand_in_assets());
    // Has to succeed before the counter starts, since staging for this instrument is set up here
    // and the loop relies on it.
    ASSERT_TRUE(clocked->prepare_staging());
    auto moments = ModularInstrument::build(std::make_shared<const ModularProgram>(cat::wavetable_moments()), 48000.0f,
                                            2, &synth::testing::stand_in_assets());
    const std::uint64_t key = ParameterAddress::make(cat::every_kind().nodes[1].id.value, 3);
    std::vector<float> left(700), right(700);
    TransportState transport;
    transport.sample_rate = 44100.0;
    std::uint32_t failures = 0;
    const velmora::testing::AllocationCounter counter;
    for (int block = 0; block < 40; ++block) {
        if (block % 8 == 0) clocked->note_on(static_cast<std::uint8_t>(48 + block / 8), 0.0f, 0.7f);
        if (block % 8 == 5) clocked->note_off(static_cast<std::uint8_t>(48 + block / 8));
        if (block == 10) clocked->set_sustain(true);
        if (block == 20) clocked->set_sustain(false);
        if (block == 12) (void)clocked->set_parameter(key, ParameterValue::binary32(0.5f));
        if (block == 15) clocked->update_transport(transport);
        // Key 51 started in block 24 and is still held, so the fault is planted while the
        // instrument is playing.
        if (block == 25) {
            SmootherRow32& level = const_cast<ModularVoice&>(clocked->voice(0)).level_smoother();
            // Current and target are both made infinite, so the level is not finite whether the
            // smoother moves or holds still. The failed block has to undo this, or the following
            // blocks would fail too and the count would exceed one.
            level.current = level.target = std::numeric_limits<float>::infinity();
        }
        // Lengths go from 100 to 700 frames in steps of 100 and start over after seven blocks. The
        // buffers hold 700 frames, the longest case; block 25 renders 500.
        const std::size_t n = 100 + static_cast<std::size_t>(block % 7) * 100;
        failures += StagedRender::render(*clocked, std::span(left).first(n), std::span(right).first(n)).status !=
                    staged_complete;
    }
    // Two notes fill both voices this instrument was built with. After key 57 is let go, the
    // second render has one voice released and one held.
    moments->note_on(57, 0.0f, 0.8f);
    moments->note_on(64, 0.0f, 0.8f);
    moments->render(std::span(left).first(300), std::span(right).first(300));
    moments->note_off(57);
    moments->render(std::span(left).first(300), std::span(right).first(300));
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_EQ(failures, 1u);
    // This instrument was rendered through its ordinary render call, so finding a report here
    // shows that the call went through the staged path.
    EXPECT_EQ(StagedRender::last_report(*moments)->status, staged_complete);
}

// The engine's factory for these tests: the modular instrument with the stand-in assets.
InstrumentBuild staged_factory(float rate, const InstrumentSpec& spec, std::uint32_t polyphony,
                               const dsp::SynthesisMemoryBudget* budget, bool build_option) {
    // Without a budget the plain build is used and build_option has no effect; it is passed on
    // only in the budgeted build below.
    if (budget == nullptr) return ModularInstrument::build(spec.assets.modular_program, rate, polyphony, &synth::testing::stand_in_assets());
    auto built = ModularInstrument::build_in_budget(spec.assets.modular_program, rate, polyphony, *budget, build_option,
                                                    &synth::testing::stand_in_assets());
    if (!built) return std::unexpected(built.error());
    // Converts the owned modular instrument to the base type the factory signature returns;
    // ownership passes to the caller.
    return std::unique_ptr<Instrument>(std::move(*built));
}

// Shared between the test and the block hook through hook_context, so it must outlive the offline
// render.
struct StagedBlockCount {
    // Optional so that counting can start inside the hook rather than when this struct is created,
    // which happens before the engine is built.
    std::optional<velmora::testing::AllocationCounter> counter;
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t frames = 0;
};

// The catalogue's Moment20 program plays two short notes five seconds apart through the
// engine's staged mode, offline; after the output is reserved nothing allocates.
TEST(StagedRenderAllocation, TheEngineRendersAMomentProgramFiveSecondsStaged) {
    ModularProgram program = cat::wavetable_moments();
    program.envelope.release = 20.0f;
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    TrackSpec& track = request.tracks.emplace_back();
    track.instrument.model = InstrumentModel::ModularPatch;
    track.instrument.assets.modular_program = std::make_shared<const ModularProgram>(program);
    track.polyphony = 2;
    // The notes last 1200 frames, 25 ms at 48000 Hz. The second starts at frame 238800 and ends at
    // 240000, exactly the end of the content, which leaves a long gap between the two.
    track.notes = std::vector<ScheduledNote>{{0, 1200, 0.0f, 0.8f, 57}, {238800, 1200, 0.0f, 0.8f, 64}};
    track.content_end_frame = 240000;

    StagedBlockCount count;
    OfflineRenderEnvironment env;
    env.factory = &staged_factory;
    env.hook_context = &count;
    // Captures nothing and reaches its state through the context pointer. The call with zero
    // frames must come first, because the later ones read the counter it creates.
    env.block_hook = [](void* c, std::uint64_t frames) {
        auto& b = *static_cast<StagedBlockCount*>(c);
        if (frames == 0) {
            b.counter.emplace();
            return;
        }
        // Each call overwrites the totals, so the expectations see those of the last block and not
        // the work done after it.
        b.allocations = b.counter->allocations();
        b.frees = b.counter->frees();
        b.frames = frames;
    };
    const auto audio = EngineControl::render_offline(48000.0f, std::move(request), std::nullopt, {512, 0.5f, 60.0f},
                                                     nullptr, env);
    ASSERT_TRUE(audio) << message(audio.error());
    EXPECT_GE(count.frames, 240000u);
    EXPECT_EQ(count.allocations, 0u);
    EXPECT_EQ(count.frees, 0u);
    const std::vector<float>& samples = audio->samples;
    double energy = 0.0;
    bool finite = true;
    for (float v : samples) {
        finite = finite && std::isfinite(v);
        // The cast makes the product and the sum double, so many small squares add up without
        // float rounding.
        energy += static_cast<double>(v) * v;
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(energy, 0.0);
    std::printf("staged engine render: %llu frames, energy %.6g\n", static_cast<unsigned long long>(count.frames), energy);
}

}  // namespace
}  // namespace velmora::synth::modular
